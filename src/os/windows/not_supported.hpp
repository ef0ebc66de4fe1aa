#pragma once

// The Windows side is a set of stubs for now: each facility compiles against the
// portable declarations and fails with this error until its Win32 form is written.

#include <system_error>

namespace corvane::os::windows {

inline std::error_code not_supported() { return std::make_error_code(std::errc::function_not_supported); }

}  // namespace corvane::os::windows
