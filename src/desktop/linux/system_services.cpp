/*
 * Holds three independent helpers for the Linux desktop: opening an address with the user's
 * default handler through GIO, choosing the resource folder next to the executable, and reading
 * the process's own arguments from /proc.
 */
#include "desktop/linux/system_services.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <gio/gio.h>

#include "os/linux/glib_ptr.hpp"

namespace corvane::desktop {

Result<void, shell::ShellError> open_with_default_handler(std::string_view url) {
  const std::string text(url);
  os::glib_error error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return shell::ShellError{error ? error->message : "the address could not be opened"};
  }
  return {};
}

std::optional<std::filesystem::path> find_resource_dir(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  if (folder.empty()) return std::nullopt;
  if (folder.filename() == "bin") {
    std::error_code ec;
    // An executable in <prefix>/bin uses <prefix>/lib/corvane when that folder exists; otherwise,
    // or when the check fails, its own folder is used.
    const auto installed = folder.parent_path() / "lib" / "corvane";
    if (std::filesystem::is_directory(installed, ec)) return installed;
  }
  return folder;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    // Text after the last NUL is kept as one more argument, so "a\0b\0" and "a\0b" both give {a,
    // b}.
    if (end == std::string::npos) {
      args.push_back(all.substr(start));
      break;
    }
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace corvane::desktop
