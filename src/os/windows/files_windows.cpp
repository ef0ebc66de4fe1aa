// Stubs of the guarded file access on Windows (see not_supported.hpp). Their Win32
// forms: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT and GetFileInformationByHandle
// to refuse links and devices, and the files' and folders' security descriptors in
// place of owners and mode bits.

#include "os/files.hpp"
#include "os/windows/not_supported.hpp"

namespace corvane::os {

namespace fs = std::filesystem;
using windows::not_supported;

Result<std::string, std::error_code> read_regular_file(const fs::path&, std::size_t) { return not_supported(); }

Result<fs::path, std::error_code> own_file_location(const fs::path&) { return not_supported(); }

Result<std::string, std::error_code> read_own_file(const fs::path&, std::size_t) { return not_supported(); }

std::optional<std::string> writable_by_others(const fs::path& path) {
  // Until the security descriptors are read, nothing counts as safe to run.
  return path.string() + ": ownership is not checked on this platform yet";
}

Result<void, std::error_code> check_own_program(const fs::path& path, std::string& why) {
  why = *writable_by_others(path);
  return make_error_code(FileRefusal::OpenToOthers);
}

}  // namespace corvane::os
