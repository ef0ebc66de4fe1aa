#pragma once

// The few operating-system facilities the portable core needs. Only the files under
// os/linux/ and desktop/linux/ include system headers; the rest sees these declarations.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace corvane::os {

// The user's home folder: $HOME, or the password database when HOME is unset or empty.
std::optional<std::filesystem::path> home_dir();

// The known folder for roaming application data: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config. Asked afresh on every call; nothing is created.
std::optional<std::filesystem::path> roaming_data_dir();

// The known folder for local application data: $XDG_STATE_HOME when it is an
// absolute path, else ~/.local/state. Asked afresh on every call; nothing is created.
std::optional<std::filesystem::path> local_data_dir();

// Value of an environment variable; nullopt when unset.
std::optional<std::string> get_env(const char* name);

// Who may read a written file: only its owner, or every user (only the owner may
// change it either way). Each platform maps these onto its own permissions.
enum class FileMode { OwnerOnly, Normal };

// Writes `bytes` to `path` through a temporary file in the same folder that is
// flushed to disk and renamed over the target, so readers see the old content or
// the new one, never a part. The file gets `mode` (before any byte is written).
Result<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                std::string_view bytes, FileMode mode);

// Removes the temporary copies of `path` that write_file_atomic leaves beside it when
// the process ends between making one and renaming it (a kill, a crash, a power cut).
// Only names of that form are removed, never a folder, and a link there is removed
// itself, not what it leads to. A missing folder is no failure; otherwise the first
// removal that failed is returned after trying every one.
Result<void, std::error_code> remove_temporary_copies(const std::filesystem::path& path);

// Fills `out` from the operating system's random source.
Result<void, std::error_code> random_bytes(std::span<std::byte> out);

// A uniformly distributed number in [0, bound) from the OS random source, with no
// modulo bias. `bound` must be at least 1.
Result<std::uint32_t, std::error_code> random_below(std::uint32_t bound);

// Runs `fn` on a new thread whose stack has `stack_size` bytes and waits for it.
// Fails when the thread cannot be created.
Result<void, std::error_code> run_on_thread_with_stack(std::size_t stack_size,
                                                       const std::function<void()>& fn);

// The running executable's path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// The operating system's text for an error code ("No such file or directory").
std::string error_text(const std::error_code& ec);

// Whether `ec` says that a file or a folder on its path does not exist.
bool is_not_found(const std::error_code& ec);

// Creates `folder` and its missing parents with mode 0700 (only the owner may enter)
// and takes the other users' access away from `folder` itself when it had any. The
// mode is narrowed through the folder's own descriptor: a link in the folder's place
// is never followed and gives "Not a directory", as a file there does.
Result<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

// Appends `bytes` to `path` in one write, creating the file with mode 0600. Only a
// regular file is written: a link at the name is not followed, a pipe never waited
// on, and anything but a regular file gives FileRefusal::NotRegular (os/files.hpp).
Result<void, std::error_code> append_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::os
