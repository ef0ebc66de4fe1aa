#pragma once

#include <string_view>

namespace corvane::app {

// An internal error the program cannot go on from: the message goes to the standard
// error stream and the process ends.
[[noreturn]] void fatal(std::string_view message);

}  // namespace corvane::app
