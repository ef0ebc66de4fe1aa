// Stubs of the OS facilities on Windows (see not_supported.hpp). Their Win32 forms:
// SHGetKnownFolderPath for the folders, _wgetenv_s, ReplaceFileW for the atomic
// write, BCryptGenRandom, _beginthreadex with a stack size, GetModuleFileNameW,
// FormatMessageW and CreateDirectoryW with an owner-only security descriptor.

#include "os/os.hpp"
#include "os/windows/not_supported.hpp"

namespace corvane::os {

namespace fs = std::filesystem;
using windows::not_supported;

std::optional<fs::path> home_dir() { return std::nullopt; }
std::optional<fs::path> roaming_data_dir() { return std::nullopt; }
std::optional<fs::path> local_data_dir() { return std::nullopt; }
std::optional<std::string> get_env(const char*) { return std::nullopt; }

Result<void, std::error_code> write_file_atomic(const fs::path&, std::string_view, FileMode) {
  return not_supported();
}

Result<void, std::error_code> remove_temporary_copies(const fs::path&) { return not_supported(); }

Result<void, std::error_code> random_bytes(std::span<std::byte>) { return not_supported(); }

Result<std::uint32_t, std::error_code> random_below(std::uint32_t) { return not_supported(); }

Result<void, std::error_code> run_on_thread_with_stack(std::size_t, const std::function<void()>&) {
  return not_supported();
}

std::optional<fs::path> executable_path() { return std::nullopt; }

std::string error_text(const std::error_code& ec) { return ec.message(); }

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

Result<void, std::error_code> create_private_folders(const fs::path&) { return not_supported(); }

Result<void, std::error_code> append_private_file(const fs::path&, std::string_view) { return not_supported(); }

}  // namespace corvane::os
