#pragma once

// The debug log file in the log folder. The program's lines on standard error and its
// fatal errors are core/diagnostics.hpp, which needs no folder.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvane {

inline constexpr std::string_view DEBUG_LOG_FILE_NAME = "corvane-desktop-debug.log";

// Appends "[{unix seconds}] {message}\n" to corvane-desktop-debug.log in the log
// folder (a private file, moved aside to ".1" at LOG_ROTATE_BYTES; see log_file.hpp).
// Never fails: every problem loses the line and the caller goes on. A message built
// from outside text passes that text through outside_text first.
void append_debug_log(std::string_view message);
void append_debug_log(std::string&& message);
// The same for the message `format` makes of `args`.
template <class... Args>
  requires(sizeof...(Args) > 0)
void append_debug_log(fmt::format_string<Args...> format, Args&&... args) {
  append_debug_log(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// The line append_debug_log writes for `message` at `now`: whole seconds since
// 1970-01-01 UTC (0 for earlier clocks), the message unchanged, a line feed.
std::string debug_log_line(std::chrono::system_clock::time_point now, std::string_view message);

}  // namespace corvane
