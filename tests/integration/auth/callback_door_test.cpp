// Who may reach the callback port, and how long a connection may hold it: other users'
// connections, slow senders and crowds of idle ones, against the real loopback server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/result_pages.hpp"
#include "auth/sign_in_session.hpp"
#include "os/socket_owner.hpp"
#include "runtime/runtime.hpp"
#include "test_support/temp_env.hpp"
#include "url/url.hpp"

namespace corvane::auth {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr uid_t OTHER_UID = 65534;

std::string query_value(const std::string& address, const std::string& key) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->query()) return {};
  std::string found;
  for (const auto& [name, value] : url::form_urlencoded_parse(*parsed->query())) {
    if (name == key) found = value;
  }
  return found;
}

SignInSession start() {
  auto session = start_sign_in_session("https://corvane.example", "/dashboard/cli-auth", std::nullopt);
  if (!session) throw std::runtime_error(session.error().text());
  return std::move(*session);
}

// Waits as the sign-in does and, for a token, tells the browser that it was stored.
runtime::Task<CallbackOutcome> await_and_store(SignInSession session) {
  auto outcome = co_await await_sign_in_outcome(std::move(session));
  if (!outcome) co_return outcome.error();
  outcome->reply.answer(BrowserPage::SignedIn);
  co_return std::move(outcome->token);
}

std::future<CallbackOutcome> await_in_task(SignInSession session) {
  return asio::co_spawn(asio::make_strand(runtime::executor()), await_and_store(std::move(session)),
                        asio::use_future);
}

// A blocking loopback connection; -1 when it cannot be made.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same from a dual-stack IPv6 socket, through the IPv4-mapped address (what Java
// and others do by default); -1 when the system has no IPv6 sockets.
int connect_dual_stack(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int off = 0;
  (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr) != 1 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// From here on this thread, and every thread it starts, may not open netlink sockets,
// as under an AppArmor or seccomp confinement of the client.
bool deny_netlink_to_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  const int probe = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  return true;
}

// Sends `request` and reads the answer until the other side closes, at most `limit`
// in all: what arrived by then.
std::string exchange(int fd, const std::string& request, std::chrono::milliseconds limit) {
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return answer;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

std::string callback_request(const std::string& token, const std::string& state) {
  return "GET /callback?token=" + token + "&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Runs `body` in a child process that has become OTHER_UID (the suites run as root in
// CI); its exit status is the body's result. Only system calls happen in the child.
pid_t as_other_user(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER_UID, OTHER_UID, OTHER_UID) != 0 ||
      ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) {
    ::_exit(100);
  }
  ::_exit(body());
}

int exit_status(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::size_t count_entries(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

std::size_t resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

std::string read_debug_log(const fs::path& root) {
  std::ifstream in(root / "Corvane" / "logs" / "corvane-desktop-debug.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The kernel's owner of the other end, on a listener of the test's own: the caller
// of an accepted connection is told apart from another user, and a socket its process
// has closed already (which the kernel then reports as owned by uid 0) is no one's.
TEST(LoopbackPeerOwner, TellsTheUsersOwnConnectionsFromOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = listener.local_endpoint().port();

  struct Case {
    const char* what;
    bool other_user;
    bool closed_before_accept;
    bool own_user;
    const char* owner;
  };
  const Case cases[] = {
      {"this process", false, false, true, "uid 0"},
      {"another user, still connected", true, false, false, "uid 65534"},
      {"another user, closed before the accept", true, true, false, "no process"},
  };
  for (const Case& c : cases) {
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    int own_fd = -1;
    pid_t child = -1;
    if (!c.other_user) {
      own_fd = connect_to(port);
      ASSERT_GE(own_fd, 0);
    } else {
      const bool close_first = c.closed_before_accept;
      child = as_other_user([&] {
        const int fd = connect_to(port);
        if (fd < 0) return 1;
        if (close_first) {
          ::close(fd);
          return 0;
        }
        char go = 0;
        (void)::write(to_parent[1], "c", 1);
        (void)::read(to_child[0], &go, 1);  // holds the connection until told
        return 0;
      });
      ASSERT_GT(child, 0);
      if (close_first) {
        ASSERT_EQ(exit_status(child), 0) << c.what;
      } else {
        char connected = 0;
        ASSERT_EQ(::read(to_parent[0], &connected, 1), 1) << c.what;
      }
    }
    tcp::socket accepted = listener.accept();
    for (const auto source : {os::PeerOwnerSource::SocketDiagnostics, os::PeerOwnerSource::SocketTable}) {
      const std::string what = std::string(c.what) +
                               (source == os::PeerOwnerSource::SocketTable ? " (socket table)" : " (diagnostics)");
      auto owner = os::loopback_peer_owner(source, accepted.local_endpoint(), accepted.remote_endpoint());
      if (c.closed_before_accept && !owner) {
        // Already gone altogether: the system cannot tell, which refuses it too.
      } else {
        ASSERT_TRUE(owner) << what << ": " << owner.error().message();
        EXPECT_EQ(owner->own_user, c.own_user) << what;
        EXPECT_EQ(owner->owner, c.owner) << what;
      }
    }
    if (own_fd >= 0) ::close(own_fd);
    if (child > 0 && !c.closed_before_accept) {
      (void)::write(to_child[1], "g", 1);
      EXPECT_EQ(exit_status(child), 0) << c.what;
    }
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
  }
}

// A dual-stack client speaks IPv4 to the IPv4 listener but is listed by the system as
// an IPv6 socket with the mapped address: it is the same peer, in either source.
TEST(LoopbackPeerOwner, ADualStackPeerIsTheIPv4PeerItStandsFor) {
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int fd = connect_dual_stack(listener.local_endpoint().port());
  if (fd < 0) GTEST_SKIP() << "no IPv6 sockets here";
  tcp::socket accepted = listener.accept();
  for (const auto source : {os::PeerOwnerSource::SocketDiagnostics, os::PeerOwnerSource::SocketTable}) {
    auto owner = os::loopback_peer_owner(source, accepted.local_endpoint(), accepted.remote_endpoint());
    ASSERT_TRUE(owner) << static_cast<int>(source) << ": " << owner.error().message();
    EXPECT_TRUE(owner->own_user) << static_cast<int>(source);
    EXPECT_EQ(owner->owner, "uid " + std::to_string(::geteuid()));
  }
  ::close(fd);
}

TEST(SignInExchange, TheUsersDualStackClientIsAnswered) {
  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));
  const int fd = connect_dual_stack(port);
  if (fd < 0) GTEST_SKIP() << "no IPv6 sockets here";
  const std::string answer = exchange(fd, callback_request("tok-dual", state), 20000ms);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-dual");
}

// Confined so that the kernel's socket diagnostics are denied, the client still knows
// its user's browser through the system's socket table.
TEST(SignInExchange, WithSocketDiagnosticsDeniedTheUsersCallbackIsAnswered) {
  std::optional<SignInSession> session;
  bool confined = false;
  // The exchange's thread is started by the confined thread and inherits its filter.
  std::thread starter([&] {
    confined = deny_netlink_to_this_thread();
    if (confined) session.emplace(start());
  });
  starter.join();
  if (!confined) GTEST_SKIP() << "cannot deny netlink sockets here";
  const std::uint16_t port = session->port();
  const std::string state = query_value(session->url, "state");
  auto outcome = await_in_task(std::move(*session));

  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string answer = exchange(fd, callback_request("tok-confined", state), 20000ms);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "refused without socket diagnostics: " << answer.substr(0, 200);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-confined");
}

// Another user who connects again and again while a sign-in waits leaves a line for
// the first connection and a count for the rest, so the user's history stays.
TEST(SignInExchange, AFloodOfAnotherUsersConnectionsIsLoggedInSummary) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr int FLOOD = 300;
  const corvane::testing::TempHome home;
  const fs::path root = home.root() / "state";  // XDG_STATE_HOME

  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));

  // Each connection is held until the server has closed it, so every one is counted.
  const pid_t child = as_other_user([&] {
    for (int i = 0; i < FLOOD; ++i) {
      const int fd = connect_to(port);
      if (fd < 0) return 1;
      char byte = 0;
      if (::recv(fd, &byte, 1, 0) > 0) return 2;  // answered
      ::close(fd);
    }
    return 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(exit_status(child), 0);

  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(exchange(fd, callback_request("tok-own", state), 20000ms).starts_with("HTTP/1.1 200"));
  ::close(fd);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-own");

  const std::string log = read_debug_log(root);
  std::size_t lines = 0;
  for (std::size_t at = log.find("] sign-in: closed a connection from "); at != std::string::npos;
       at = log.find("] sign-in: closed a connection from ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log.substr(0, 2000);
  EXPECT_NE(log.find("] sign-in: " + std::to_string(FLOOD - 1) + " more connections closed from uid 65534 in the last "),
            std::string::npos)
      << log.substr(0, 2000);
  fs::remove_all(root);
}

// Any user can read the sign-in address from the browser's command line; only the
// client's own user may answer it.
TEST(SignInExchange, AnotherUsersCallbackIsClosedUnansweredAndTheRealOneStillWorks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const corvane::testing::TempHome home;
  const fs::path root = home.root() / "state";  // XDG_STATE_HOME

  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));

  // The child reports how many bytes of an answer it got: 0 means closed unanswered.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string forged = callback_request("forged-by-another-user", state);
  const pid_t child = as_other_user([&] {
    const int fd = connect_to(port);
    if (fd < 0) return 1;
    const std::string answer = exchange(fd, forged, 20000ms);
    const auto size = answer.size();
    (void)::write(pipe_fds[1], &size, sizeof size);
    return 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(exit_status(child), 0);
  std::size_t answered = 99;
  ASSERT_EQ(::read(pipe_fds[0], &answered, sizeof answered), static_cast<ssize_t>(sizeof answered));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(answered, 0u) << "another user's connection got an answer";
  EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout) << "another user's callback ended the exchange";

  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string answer = exchange(fd, callback_request("tok-own", state), 20000ms);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-own");

  const std::string log = read_debug_log(root);
  const auto at = log.find("] sign-in: closed a connection from 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(" (uid 65534)\n", at), std::string::npos) << log;
  EXPECT_EQ(log.find("forged-by-another-user"), std::string::npos) << log;
  fs::remove_all(root);
}

// Many senders that never finish their request head, and many more that send nothing,
// must neither keep the real callback waiting nor grow the client's threads and memory.
TEST(SignInExchange, SlowAndIdleSendersDoNotHoldThePort) {
  constexpr int TRICKLING = 140;
  constexpr int IDLE = 1000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < 2 * (TRICKLING + IDLE) + 256) GTEST_SKIP() << "too few file descriptors allowed";
  const rlim_t old_soft = files.rlim_cur;
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  (void)runtime::executor();  // the run-time's own threads are there before counting
  const std::size_t threads_before = count_entries("/proc/self/task");
  const std::size_t fds_before = count_entries("/proc/self/fd");
  const std::size_t kib_before = resident_kib();

  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));

  // One byte of a request head every 1.5 s on each trickling connection, on one
  // thread of the test's own.
  asio::io_context trickle_io;
  std::vector<tcp::socket> trickling;
  for (int i = 0; i < TRICKLING; ++i) {
    auto& socket = trickling.emplace_back(trickle_io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    ASSERT_FALSE(ec) << "trickling connection " << i << ": " << ec.message();
  }
  const std::string head = callback_request("tok-slow", state);
  std::atomic<std::size_t> sent{0};
  asio::steady_timer tick(trickle_io);
  std::function<void()> trickle = [&] {
    for (auto& socket : trickling) {
      boost::system::error_code ignored;
      asio::write(socket, asio::buffer(head.data() + sent % head.size(), 1), ignored);
    }
    ++sent;
    tick.expires_after(1500ms);
    tick.async_wait([&](boost::system::error_code ec) {
      if (!ec) trickle();
    });
  };
  trickle();
  std::thread trickler([&] { trickle_io.run(); });

  asio::io_context idle_io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < IDLE; ++i) {
    auto& socket = idle.emplace_back(idle_io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    ASSERT_FALSE(ec) << "idle connection " << i << ": " << ec.message();
  }

  // The senders have trickled for a while (every connection so far taken, its head
  // unfinished); then the real callback comes last and is answered within 3 s.
  const auto patience = std::chrono::steady_clock::now() + 60s;
  while (sent < 3 && std::chrono::steady_clock::now() < patience) std::this_thread::sleep_for(10ms);
  EXPECT_GE(sent, 3u);
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string answer = exchange(fd, callback_request("tok-real", state), 3000ms);
  ::close(fd);
  // Counted while every sender still holds its connection: the exchange's one thread,
  // the test's trickling one, and the server's side of at most a bounded number.
  const std::size_t threads_during = count_entries("/proc/self/task");
  const std::size_t fds_during = count_entries("/proc/self/fd");
  const std::size_t kib_during = resident_kib();

  asio::post(trickle_io, [&] { tick.cancel(); });
  trickler.join();

  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "the callback waited behind the senders: "
                                                  << answer.substr(0, 200);
  EXPECT_NE(answer.find(SIGNED_IN_PAGE), std::string::npos);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-real");
  EXPECT_LE(threads_during, threads_before + 4) << "threads grew with the connections";
  EXPECT_LE(fds_during, fds_before + TRICKLING + IDLE + 128 + 16) << "open connections are not bounded";
  EXPECT_LT(kib_during, kib_before + 64 * 1024) << "memory grew with the connections";

  files.rlim_cur = old_soft;
  (void)::setrlimit(RLIMIT_NOFILE, &files);
}

// A sender that keeps a request head coming is closed once its deadline from accept
// has passed, however often it sends; the exchange goes on.
TEST(SignInExchange, ARequestHeadHasOneDeadlineWhateverItSends) {
  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));

  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string head = callback_request("tok-slow", state);
  bool closed = false;
  // Far past the deadline: the server should have closed long before.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  for (std::size_t i = 0; !closed && std::chrono::steady_clock::now() < limit; ++i) {
    if (::send(fd, head.data() + i % (head.size() - 4), 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 500) > 0) {
      char byte = 0;
      closed = ::recv(fd, &byte, 1, 0) <= 0;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "a trickling sender kept its connection for 30 s";
  EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);

  const int real = connect_to(port);
  ASSERT_GE(real, 0);
  EXPECT_TRUE(exchange(real, callback_request("tok-after", state), 20000ms).starts_with("HTTP/1.1 200"));
  ::close(real);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-after");
}

}  // namespace
}  // namespace corvane::auth
