#include "base/log_file.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/outside_text.hpp"
#include "core/diagnostics.hpp"
#include "os/files.hpp"
#include "os/os.hpp"

namespace corvane {

std::filesystem::path previous_log_path(const std::filesystem::path& log) {
  std::filesystem::path previous = log;
  previous += ".1";
  return previous;
}

void rotate_log(const std::filesystem::path& log, std::uintmax_t limit) {
  std::error_code ec;
  // Only a regular file is moved aside, never what a link at the name leads to.
  const auto status = std::filesystem::symlink_status(log, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  if (ec || size < limit) return;
  std::filesystem::rename(log, previous_log_path(log), ec);
}

void append_log_line(const std::filesystem::path& log, std::string_view line, std::uintmax_t limit) {
  static std::mutex one_writer;
  // The logs that were found to be no regular file in this run.
  static std::set<std::filesystem::path> refused;
  bool newly_refused = false;
  {
    std::lock_guard lock(one_writer);
    if (log.has_parent_path() && !os::create_private_folders(log.parent_path())) return;
    rotate_log(log, limit);
    auto appended = os::append_private_file(log, line);
    newly_refused = !appended && os::is_not_regular_file(appended.error()) && refused.insert(log).second;
  }
  if (newly_refused) {
    print_error_line(fmt::format("[log] {} is not a regular file; its lines are dropped", outside_text(log.string())));
  }
}

}  // namespace corvane
