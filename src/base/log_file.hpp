#pragma once

// The program's own log files: created with mode 0600 in folders of mode 0700, and
// bounded in size by moving a full log aside to "<name>.1" (one previous file, the
// one before it dropped), so a log never holds much more than twice its bound.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace corvane {

// The size at which a log is moved aside.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = std::uintmax_t{5} * 1024 * 1024;

// "<log>.1": where a full log goes.
std::filesystem::path previous_log_path(const std::filesystem::path& log);

// Moves `log` to previous_log_path(log), replacing an older one, when it is a regular
// file that holds `limit` bytes or more. A missing log, anything but a regular file
// (a link is not followed), and any failure leave things as they are.
void rotate_log(const std::filesystem::path& log, std::uintmax_t limit = LOG_ROTATE_BYTES);

// Appends `line` (already terminated) to `log` after rotating it, creating the
// folders (0700) and the file (0600) as needed. Never fails: a problem loses the line.
// Only a regular file is written and nothing waits: a link, a pipe or a device at the
// log's name loses the line, with one "[log] " line on standard error per log and run.
// Calls of one process are serialised, so a rotation never loses another's line.
void append_log_line(const std::filesystem::path& log, std::string_view line,
                     std::uintmax_t limit = LOG_ROTATE_BYTES);

}  // namespace corvane
