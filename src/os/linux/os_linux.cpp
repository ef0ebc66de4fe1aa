/*
 * Implements the Linux side of the os layer: environment and XDG folder lookup, replacing a file
 * through a temporary copy, clearing leftover copies, kernel randomness, running a function on a
 * thread with a chosen stack size, and error text. write_file_atomic and remove_temporary_copies
 * share one naming rule (file name, ".tmp-", six letters or digits), so copies left by an
 * interrupted write can be found and removed later. Failures come back as std::error_code built
 * from errno in the generic category.
 */
#include "os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace corvane::os {
namespace fs = std::filesystem;

namespace {

// Must run right after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A temporary copy is named after its file, this suffix and mkstemp's six letters.
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp-";
// mkstemp replaces exactly six trailing 'X' characters, so this count must stay 6.
constexpr std::size_t TEMPORARY_RANDOM_LENGTH = 6;

// For file "a.json", "a.json.tmp-Ab3xZ9" matches, while "a.json.tmp-Ab3" (too short) and
// "a.json.tmp-Ab3xZ!" (bad character) do not; `letter` also accepts digits.
bool is_temporary_copy_of(std::string_view name, std::string_view file) {
  if (!name.starts_with(file)) return false;
  name.remove_prefix(file.size());
  if (!name.starts_with(TEMPORARY_SUFFIX)) return false;
  name.remove_prefix(TEMPORARY_SUFFIX.size());
  if (name.size() != TEMPORARY_RANDOM_LENGTH) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

// A relative value such as XDG_STATE_HOME="state" is skipped, giving $HOME/.local/state; nullopt
// only when no home folder is known either.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  // XDG asks that a relative value be ignored.
  if (auto value = get_env(variable); value && !value->empty() && (*value)[0] == '/') {
    return fs::path(*value);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A non-empty HOME wins; otherwise the passwd entry of the real user is used. An entry too large
// for the 16384-byte buffer makes getpwuid_r fail, which gives nullopt.
std::optional<fs::path> home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> local_data_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

namespace {

mode_t posix_mode(FileMode mode) {
  switch (mode) {
    case FileMode::OwnerOnly: return 0600;
    case FileMode::Normal: return 0644;
  }
  // Reached only for a value outside the enum, which falls back to owner-only.
  return 0600;
}

}  // namespace

// The copy sits in the target's folder so rename stays on one filesystem and swaps the name in one
// step. fsync runs before rename so the name never points at unwritten bytes, and every failure
// path unlinks the copy.
Result<void, std::error_code> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                FileMode mode) {
  fs::path temp = path;
  temp += TEMPORARY_SUFFIX;
  temp += std::string(TEMPORARY_RANDOM_LENGTH, 'X');
  std::string pattern = temp.string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) return last_error();
  // Only for failures while `fd` is open; after close the later paths unlink without closing
  // again.
  auto fail = [&](std::error_code ec) -> Result<void, std::error_code> {
    ::close(fd);
    ::unlink(pattern.c_str());
    return ec;
  };
  // mkstemp creates the file as 0600, so Normal needs this to reach 0644.
  if (::fchmod(fd, posix_mode(mode)) != 0) return fail(last_error());
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // write may accept fewer bytes than asked; the loop resumes after the last byte written.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(last_error());
  if (::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(pattern.c_str());
    return ec;
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(pattern.c_str());
    return ec;
  }
  return {};
}

// A missing folder means no copies, so ENOENT counts as success. Every match is tried; only the
// first failure is returned.
Result<void, std::error_code> remove_temporary_copies(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string file = path.filename().string();
  // O_NOFOLLOW makes a folder that is a symlink fail to open rather than be followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  // The listing takes its own descriptor; `fd` stays for the removals.
  const int listing_fd = ::dup(fd);
  // fdopendir takes over listing_fd, and closedir later closes it.
  DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  if (listing == nullptr) {
    const auto ec = last_error();
    if (listing_fd >= 0) ::close(listing_fd);
    ::close(fd);
    return ec;
  }
  // Names are collected first, so the folder is not changed while readdir walks it.
  std::vector<std::string> copies;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_copy_of(entry->d_name, file)) copies.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  std::error_code first_failure;
  for (const auto& copy : copies) {
    // Removes the name only: a link is not followed and a folder is left alone.
    if (::unlinkat(fd, copy.c_str(), 0) != 0 && errno != ENOENT && !first_failure) first_failure = last_error();
  }
  ::close(fd);
  if (first_failure) return first_failure;
  return {};
}

Result<void, std::error_code> random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

// bound 10: max % 10 is 5, so limit is 4294967290 and each of 0..9 comes from exactly 429496729
// accepted values. bound 0 or 1 returns 0 at once, which also avoids a division by zero.
Result<std::uint32_t, std::error_code> random_below(std::uint32_t bound) {
  if (bound <= 1) return 0u;
  // Reject the top values that would make some results more likely than others.
  const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() -
                              (std::numeric_limits<std::uint32_t>::max() % bound);
  for (;;) {
    std::uint32_t value = 0;
    auto r = random_bytes(std::as_writable_bytes(std::span(&value, 1)));
    if (!r) return r.error();
    if (value < limit) return value % bound;
  }
}

namespace {
// The pointer stays valid because the creating call joins before it returns.
void* thread_trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Result<void, std::error_code> run_on_thread_with_stack(std::size_t stack_size,
                                                       const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::error_code(rc, std::generic_category());
  // A size below the platform minimum fails here, and the thread is never started.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(&thread, &attr, thread_trampoline, const_cast<std::function<void()>*>(&fn));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::error_code(rc, std::generic_category());
  pthread_join(thread, nullptr);
  return {};
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in the buffer.
    const char* text = strerror_r(ec.value(), buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

bool is_not_found(const std::error_code& ec) {
  // ENOTDIR arises when a part of the path is a regular file, which also means the target does not
  // exist.
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace corvane::os
