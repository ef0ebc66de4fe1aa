#pragma once

// Files the client reads, appends to or runs when another process or an odd setting
// may have put something else in their place: a link, a pipe, a device, a huge file,
// or a folder another user can write. Nothing here follows a link at the file's own
// name or waits on a pipe.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace corvane::os {

// Why a file was refused; error_text gives the message.
enum class FileRefusal {
  NotRegular = 1,  // "not a regular file": a link, a pipe, a device or a socket at the name
  TooLarge,        // "the file is larger than its bound"
  OpenToOthers,    // "another user can change the program or a folder above it"
};

std::error_code make_error_code(FileRefusal refusal);

// Whether `ec` is a FileRefusal::NotRegular.
bool is_not_regular_file(const std::error_code& ec);

// The whole content of `path` when it is a regular file of at most `limit` bytes. A
// folder gives "Is a directory"; a link, a pipe or a device NotRegular (a pipe is
// never waited on); a longer file TooLarge, without reading past the bound.
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Where the client's own file at `path` really is. Without a link at the name (or with
// nothing there) that is `path` itself. A link is followed only when this user made it
// in a folder of theirs that nobody else may enter (no access for group or others) and
// it leads to a regular file of theirs: a user who keeps the file elsewhere, in a
// synchronised folder say, keeps that arrangement. Any other link gives NotRegular.
Result<std::filesystem::path, std::error_code> own_file_location(const std::filesystem::path& path);

// read_regular_file of own_file_location(path); the file a link leads to must also
// belong to this user when it is opened.
Result<std::string, std::error_code> read_own_file(const std::filesystem::path& path, std::size_t limit);

// Why a user other than this one and root could change what `path` is: the file
// itself, or a folder above it (on the path as given and on the path its links lead
// to), belongs to another user or can be written by its group or by every user (a
// folder with the sticky bit only by its own entries' owners, so it passes). The
// text names the file or folder and the reason; nullopt when nobody else can.
std::optional<std::string> writable_by_others(const std::filesystem::path& path);

// Whether `path` may be started as this user's program now: it exists and
// writable_by_others finds nobody who could have put it there or could swap it. A
// missing file gives the system's "not found" error, as starting it would; a refused
// one gives FileRefusal::OpenToOthers and `why` the reason that writable_by_others
// names. Checked again at every start: a program planted later is refused as well.
Result<void, std::error_code> check_own_program(const std::filesystem::path& path, std::string& why);

}  // namespace corvane::os

template <>
struct std::is_error_code_enum<corvane::os::FileRefusal> : std::true_type {};
