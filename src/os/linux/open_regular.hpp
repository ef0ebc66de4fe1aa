#pragma once

// Shared by the Linux files of corvane_os: the one way a file to append to is opened.

#include <filesystem>
#include <system_error>

#include "core/result.hpp"

namespace corvane::os::detail {

// Opens `path` for appending, creating it with mode 0600. A link at its name is not
// followed and a pipe is never waited on; anything but a regular file gives
// FileRefusal::NotRegular. The descriptor is close-on-exec and blocks as usual.
Result<int, std::error_code> open_append_regular(const std::filesystem::path& path);

}  // namespace corvane::os::detail
