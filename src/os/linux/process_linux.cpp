#include "os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "os/linux/open_regular.hpp"

extern char** environ;

namespace corvane::os {

namespace asio = boost::asio;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string signal_name(int signal) {
  if (const char* abbrev = sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

ExitStatus decode_wait_status(int status) {
  ExitStatus result;
  if (WIFSIGNALED(status)) {
    result.kind = ExitStatus::Kind::Signaled;
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  } else {
    result.kind = ExitStatus::Kind::Exited;
    result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return result;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::string ExitStatus::text() const {
  if (kind == Kind::Signaled) {
    return "signal: " + std::to_string(signal) + " (" + signal_name(signal) + ")" +
           (core_dumped ? " (core dumped)" : "");
  }
  if ((code & 0x8000'0000u) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(code));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

Result<OutputFile, std::error_code> OutputFile::open_append(const std::filesystem::path& path) {
  auto fd = detail::open_append_regular(path);
  if (!fd) return fd.error();
  return OutputFile(*fd);
}

Result<OutputFile, std::error_code> OutputFile::discard() {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  std::swap(m_handle, other.m_handle);
  return *this;
}

OutputFile::~OutputFile() {
  if (m_handle >= 0) ::close(m_handle);
}

struct Child::Impl {
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus exit_status;  // once reaped
  std::optional<asio::posix::stream_descriptor> pidfd;  // readable once the child ended
  asio::any_io_executor executor;

  // Collects the end without blocking; nullopt while the child runs.
  Result<std::optional<ExitStatus>, std::error_code> try_reap() {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0) {
      if (errno == EINTR) return std::optional<ExitStatus>();
      return last_error();
    }
    if (done == 0) return std::optional<ExitStatus>();
    reaped = true;
    exit_status = decode_wait_status(status);
    pidfd.reset();
    return std::optional<ExitStatus>(exit_status);
  }
};

Child::Child(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  Child gone(std::move(*this));
  m_impl = std::move(other.m_impl);
  return *this;
}

Child::~Child() {
  if (!m_impl || m_impl->reaped) return;
  ::kill(m_impl->pid, SIGKILL);
  int status = 0;
  // A killed child ends at once, so this does not stall the caller.
  while (::waitpid(m_impl->pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int Child::pid() const { return m_impl->pid; }

Result<void, std::error_code> Child::start_kill() {
  if (m_impl->reaped) return std::error_code(ESRCH, std::generic_category());
  if (::kill(m_impl->pid, SIGKILL) != 0) return last_error();
  return {};
}

asio::awaitable<Result<ExitStatus, std::error_code>> Child::wait() {
  Impl& impl = *m_impl;
  // A child that was already collected (for example by a wait that lost a race
  // and was cancelled) gives the same end again.
  if (impl.reaped) co_return impl.exit_status;
  for (;;) {
    auto reaped = impl.try_reap();
    if (!reaped) co_return reaped.error();
    if (*reaped) co_return **reaped;
    if (impl.pidfd) {
      auto [ec] = co_await impl.pidfd->async_wait(asio::posix::descriptor_base::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return std::error_code(ECANCELED, std::generic_category());
      if (ec) co_return std::error_code(ec.value(), std::generic_category());
    } else {
      // Without process descriptors (old kernels) look again shortly.
      asio::steady_timer timer(impl.executor, std::chrono::milliseconds(20));
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return std::error_code(ECANCELED, std::generic_category());
    }
  }
}

Result<Child, std::error_code> Child::spawn(const asio::any_io_executor& executor,
                                            const std::filesystem::path& program,
                                            std::span<const std::string> args, const OutputFile* output) {
  // Everything the child needs is prepared here: after vfork it may only make
  // system calls.
  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_input.get() < 0) return last_error();
  const int output_fd = output != nullptr ? output->native_handle() : -1;
  const pid_t parent = ::getpid();

  // The child reports a failure before or in exec through this pipe; a
  // successful exec closes it empty. (A variable shared through vfork would do,
  // but sanitizers turn vfork into fork.)
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return last_error();
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  const int report_fd = report_write.get();

  // No signal handler of ours may run in the child while it shares our memory.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);

  const pid_t pid = ::vfork();
  if (pid == 0) {
    const auto fail = [report_fd](int error) {
      ssize_t ignored = ::write(report_fd, &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    };
    // The agent must never outlive the client, even a crashed one.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) fail(ESRCH);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
          current.sa_handler != SIG_IGN) {
        ::signal(sig, SIG_DFL);
      }
    }
    if (::dup2(null_input.get(), 0) < 0) fail(errno);
    if (output_fd >= 0 && (::dup2(output_fd, 1) < 0 || ::dup2(output_fd, 2) < 0)) fail(errno);
    // Descriptors the client forgot to mark close-on-exec stay with the client.
    // The report pipe is moved above that range first so it survives until exec.
    const int keep = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 1024);
    if (keep > 0) {
      ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep) - 1, 0u);
      ::syscall(SYS_close_range, static_cast<unsigned>(keep) + 1, ~0u, 0u);
    } else {
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execve(argv[0], argv.data(), environ);
    const int exec_errno = errno;
    ssize_t ignored = ::write(keep > 0 ? keep : report_fd, &exec_errno, sizeof exec_errno);
    (void)ignored;
    ::_exit(127);
  }
  const int spawn_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::error_code(spawn_errno, std::generic_category());

  report_write = Fd();
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::error_code(child_errno != 0 ? child_errno : ECHILD, std::generic_category());
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->executor = executor;
  // Called directly: the C library's declaration lacks C linkage for C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
  if (pidfd >= 0) impl->pidfd.emplace(executor, pidfd);
  return Child(std::move(impl));
}

int current_process_id() { return static_cast<int>(::getpid()); }

bool process_is_alive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return errno == EPERM;
  // An ended child that nobody reaped yet still answers kill(); its state is Z.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return true;
  buffer[n] = '\0';
  // "pid (comm) S ...": the state follows the last closing parenthesis.
  const char* paren = ::strrchr(buffer, ')');
  if (paren == nullptr || paren[1] == '\0' || paren[2] == '\0') return true;
  return paren[2] != 'Z' && paren[2] != 'X';
}

}  // namespace corvane::os
