#include "base/debug_log.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "base/folders.hpp"
#include "platform/os.hpp"

namespace corvane {

void append_debug_log(std::string_view message) {
  auto dir = resolve_log_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = since_epoch.count() < 0
                                ? 0
                                : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // One write per line through a handle of its own, so lines of different threads
  // and processes never interleave inside a line.
  const std::string line = fmt::format("[{}] {}\n", seconds, message);
  std::FILE* file = std::fopen((*dir / "corvane-desktop-debug.log").c_str(), "ab");
  if (file == nullptr) return;
  std::setvbuf(file, nullptr, _IOFBF, line.size() + 1);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void append_debug_log(std::string&& message) { append_debug_log(std::string_view(message)); }

void print_error_line(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  os::write_stderr(text);
}

}  // namespace corvane
