#include "base/debug_log.hpp"

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "base/folders.hpp"

namespace corvane {

std::string debug_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return fmt::format("[{}] {}\n", seconds < 0 ? 0 : seconds, message);
}

void append_debug_log(std::string_view message) {
  auto dir = resolve_log_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  std::FILE* file = std::fopen((*dir / "corvane-desktop-debug.log").c_str(), "ab");
  if (file == nullptr) return;
  const std::string line = debug_log_line(std::chrono::system_clock::now(), message);
  // A buffer that holds the whole line makes it one write at the file's end, so
  // lines of different threads and processes never interleave inside a line.
  std::setvbuf(file, nullptr, _IOFBF, line.size() + 1);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void append_debug_log(std::string&& message) { append_debug_log(std::string_view(message)); }

}  // namespace corvane
