#pragma once

// The program's own lines on standard error and its fatal errors. Every line the
// program writes there about itself begins with DIAGNOSTIC_PREFIX, so a user (or a
// launcher's log) can tell them apart from the libraries' output. The debug log file
// is kept by base/debug_log.hpp, which knows the log folder.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvane {

inline constexpr std::string_view DIAGNOSTIC_PREFIX = "[corvane-desktop] ";

// Writes `text` to the standard error stream as it stands. A process without one,
// and a failed write, lose the text silently.
void write_stderr(std::string_view text);

// Writes one line and a line feed to standard error, as write_stderr does.
void print_error_line(std::string_view line);

// Writes DIAGNOSTIC_PREFIX, the formatted text and a line feed to standard error.
void diagnostic_line(std::string_view message);
template <class... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) {
  diagnostic_line(fmt::format(format, std::forward<Args>(args)...));
}

// An error the program cannot go on from: DIAGNOSTIC_PREFIX, "fatal: " and the message
// go to standard error and the process ends, by std::abort() for an internal fault or
// with `exit_code` when the cause lies outside the program.
[[noreturn]] void fatal(std::string_view message);
[[noreturn]] void fatal(std::string_view message, int exit_code);

}  // namespace corvane
