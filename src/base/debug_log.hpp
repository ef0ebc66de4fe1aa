#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Appends "[{unix seconds}] {message}\n" to corvane-desktop-debug.log in the log
// folder. Never fails: every problem loses the line and the caller goes on.
void append_debug_log(std::string_view message);
void append_debug_log(std::string&& message);

// Writes one diagnostic line to standard error, adding the line feed.
void print_error_line(std::string_view line);

}  // namespace corvane
