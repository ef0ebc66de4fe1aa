#include "os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "os/linux/open_regular.hpp"
#include "os/os.hpp"

namespace corvane::os {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The errors an open without following gives for something that is no regular
// file: a link at the name (ELOOP), a pipe without a reader or a device without its
// driver (ENXIO).
bool names_no_regular_file(int error) { return error == ELOOP || error == ENXIO; }

std::optional<std::string> others_can_change(const fs::path& entry, uid_t self) {
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) return entry.string() + " cannot be examined: " + error_text(last_error());
  // A link is changed only through its folder, which is looked at on its own, and
  // where it leads is looked at as a path of its own.
  if (S_ISLNK(info.st_mode)) return std::nullopt;
  if (info.st_uid != self && info.st_uid != 0) {
    return entry.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  // In a sticky folder only an entry's owner may rename or remove it.
  const bool sticky_folder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if (!sticky_folder && (info.st_mode & S_IWOTH) != 0) return entry.string() + " can be written by every user";
  if (!sticky_folder && (info.st_mode & S_IWGRP) != 0) return entry.string() + " can be written by its group";
  return std::nullopt;
}

// The path's entries from the root down to the path itself.
std::optional<std::string> chain_open_to_others(const fs::path& absolute, uid_t self) {
  fs::path partial;
  for (const fs::path& part : absolute) {
    partial /= part;
    if (auto reason = others_can_change(partial, self)) return reason;
  }
  return std::nullopt;
}


// read_regular_file; when `owner` is given, a file of anybody else counts as no
// regular file of ours.
Result<std::string, std::error_code> read_regular(const fs::path& path, std::size_t limit,
                                                  std::optional<uid_t> owner) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (names_no_regular_file(errno)) return make_error_code(FileRefusal::NotRegular);
    return last_error();
  }
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return std::error_code(EISDIR, std::generic_category());
  if (!S_ISREG(info.st_mode)) return make_error_code(FileRefusal::NotRegular);
  if (owner && info.st_uid != *owner) return make_error_code(FileRefusal::NotRegular);
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return make_error_code(FileRefusal::TooLarge);
  // The size may change meanwhile: no more than one byte past the bound is read.
  std::string bytes;
  std::array<char, 16384> buffer;
  for (;;) {
    const std::size_t want = std::min(buffer.size(), limit + 1 - bytes.size());
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    if (bytes.size() > limit) return make_error_code(FileRefusal::TooLarge);
  }
  return bytes;
}

}  // namespace

Result<std::string, std::error_code> read_regular_file(const fs::path& path, std::size_t limit) {
  return read_regular(path, limit, std::nullopt);
}

Result<fs::path, std::error_code> own_file_location(const fs::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    // Nothing there: the file is made at its own name.
    if (errno == ENOENT || errno == ENOTDIR) return path;
    return last_error();
  }
  if (!S_ISLNK(link.st_mode)) return path;
  const uid_t self = ::geteuid();
  const auto refused = [] { return make_error_code(FileRefusal::NotRegular); };
  if (link.st_uid != self) return refused();
  // Only the owner of a folder closed to everybody else can have put the link there,
  // and nobody else can change it afterwards.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return last_error();
  if (!S_ISDIR(dir.st_mode) || dir.st_uid != self || (dir.st_mode & 0077) != 0) return refused();
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    // A link that leads nowhere is still something at the name, not a missing file.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return refused();
    return last_error();
  }
  struct stat target {};
  if (::lstat(resolved.get(), &target) != 0) return last_error();
  if (!S_ISREG(target.st_mode) || target.st_uid != self) return refused();
  return fs::path(resolved.get());
}

Result<std::string, std::error_code> read_own_file(const fs::path& path, std::size_t limit) {
  auto location = own_file_location(path);
  if (!location) return location.error();
  // The file a link leads to may sit in a folder others can write: it is opened
  // without following a link at its name, and it must still be this user's.
  std::optional<uid_t> owner;
  if (*location != path) owner = ::geteuid();
  return read_regular(*location, limit, owner);
}

std::optional<std::string> writable_by_others(const fs::path& path) {
  const uid_t self = ::geteuid();
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.string() + " cannot be examined: " + error_text(ec);
  if (auto reason = chain_open_to_others(absolute, self)) return reason;
  const fs::path resolved = fs::canonical(absolute, ec);
  if (ec) return path.string() + " cannot be resolved: " + error_text(ec);
  if (resolved != absolute) return chain_open_to_others(resolved, self);
  return std::nullopt;
}

Result<void, std::error_code> check_own_program(const fs::path& path, std::string& why) {
  struct stat info {};
  if (path.empty()) return std::error_code(ENOENT, std::generic_category());
  if (::stat(path.c_str(), &info) != 0) return last_error();
  if (auto reason = writable_by_others(path)) {
    why = std::move(*reason);
    return make_error_code(FileRefusal::OpenToOthers);
  }
  return {};
}

Result<void, std::error_code> create_private_folders(const fs::path& folder) {
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  // The folder itself, never what a link in its place leads to (that gives
  // "Not a directory", as a file there does).
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  // A folder made by an older version was open to every user.
  if ((info.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) return last_error();
  return {};
}

namespace detail {

Result<int, std::error_code> open_append_regular(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        0600);
  if (fd < 0) {
    if (names_no_regular_file(errno) || errno == EISDIR) return make_error_code(FileRefusal::NotRegular);
    return last_error();
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return make_error_code(FileRefusal::NotRegular);
  }
  // Whoever writes to it later (the agent, for one) gets an ordinary descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  return fd;
}

}  // namespace detail

Result<void, std::error_code> append_private_file(const fs::path& path, std::string_view bytes) {
  auto fd = detail::open_append_regular(path);
  if (!fd) return fd.error();
  FdCloser closer{*fd};
  // One write at the file's end, so lines of different threads and processes never
  // interleave inside a line.
  while (!bytes.empty()) {
    const ssize_t n = ::write(*fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace corvane::os
