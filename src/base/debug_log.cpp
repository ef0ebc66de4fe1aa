/*
 * Formats debug lines with a Unix-seconds stamp and appends them to the debug log, silently
 * dropping the line when no log folder resolves.
 */
#include "base/debug_log.hpp"

#include <fmt/format.h>

#include "base/folders.hpp"
#include "base/log_file.hpp"

namespace corvane {

std::string debug_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before 1970 prints 0: 3.5 s before the epoch floors to -4, clamped here.
  return fmt::format("[{}] {}\n", seconds < 0 ? 0 : seconds, message);
}

void append_debug_log(std::string_view message) {
  auto dir = resolve_log_dir();
  if (!dir) return;
  append_log_line(*dir / DEBUG_LOG_FILE_NAME, debug_log_line(std::chrono::system_clock::now(), message));
}

void append_debug_log(std::string&& message) { append_debug_log(std::string_view(message)); }

}  // namespace corvane
