#include "base/log_file.hpp"

#include <mutex>
#include <system_error>

#include "os/os.hpp"

namespace corvane {

std::filesystem::path previous_log_path(const std::filesystem::path& log) {
  std::filesystem::path previous = log;
  previous += ".1";
  return previous;
}

void rotate_log(const std::filesystem::path& log, std::uintmax_t limit) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  if (ec || size < limit) return;
  std::filesystem::rename(log, previous_log_path(log), ec);
}

void append_log_line(const std::filesystem::path& log, std::string_view line, std::uintmax_t limit) {
  static std::mutex one_writer;
  std::lock_guard lock(one_writer);
  if (log.has_parent_path() && !os::create_private_folders(log.parent_path())) return;
  rotate_log(log, limit);
  (void)os::append_private_file(log, line);
}

}  // namespace corvane
