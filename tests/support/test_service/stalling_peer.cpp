/*
 * Runs a loopback HTTP peer that accepts on one thread and gives each connection a worker thread.
 * Depending on the request path, the worker answers slowly, endlessly or not at all, so a test can
 * watch how a client copes with a stalled server. Counts of accepted connections, connections the
 * client closed and the request targets are kept under one mutex, and m_changed wakes the waits on
 * them. Each loop polls in 20 ms ticks and checks m_stopping between polls.
 */
#include "test_service/stalling_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::test {

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);

}  // namespace

class StallingPeer::Impl {
 public:
  explicit Impl(std::chrono::milliseconds interval) : m_interval(interval) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("stalling peer: no socket");
    sockaddr_in address{};
    // The zeroed port lets the kernel pick a free one, which getsockname then reads back into
    // address.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(m_listener);
      throw std::runtime_error("stalling peer cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
  }

  // The acceptor is joined first so no worker is added later. The workers are then moved out and
  // joined without the lock, since a worker whose client closes takes m_mutex in client_closed.
  ~Impl() {
    m_stopping = true;
    m_acceptor.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(m_mutex);
      workers.swap(m_workers);
    }
    for (auto& worker : workers) worker.join();
    ::close(m_listener);
  }

  void accept_loop() {
    while (!m_stopping) {
      pollfd ready{m_listener, POLLIN, 0};
      // A timeout or poll error just loops, so m_stopping is checked again at least every tick.
      if (::poll(&ready, 1, static_cast<int>(kTick.count())) <= 0) continue;
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(m_mutex);
      ++m_connections;
      m_workers.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
      m_changed.notify_all();
    }
  }

  // Waits up to `wait` for the client; false once it has closed the connection (or
  // the peer is stopping). What the client sends meanwhile is read and dropped.
  bool client_still_there(int fd, std::chrono::milliseconds wait, std::string* into = nullptr) {
    // Without into, incoming bytes are dropped and waiting goes on to the deadline. With into, the
    // first chunk returns true at once so serve can look for the end of the header. The do-while
    // polls at least once, even for a zero wait.
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      if (m_stopping) return false;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(kTick.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // A recv of 0 (orderly close) or an error counts as the client closing.
      if (got <= 0) return client_closed();
      if (into != nullptr) {
        into->append(buffer, static_cast<std::size_t>(got));
        return true;
      }
    } while (std::chrono::steady_clock::now() < until);
    return true;
  }

  bool client_closed() {
    std::lock_guard lock(m_mutex);
    ++m_closed;
    m_changed.notify_all();
    return false;
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a closed socket fail instead of raising SIGPIPE; that failure
      // counts as a client close.
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return client_closed();
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void serve(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!client_still_there(fd, std::chrono::hours(1), &head)) return;
    }
    // The target lies between the first two spaces: "GET /trickle?n=1 HTTP/1.1" gives
    // "/trickle?n=1" and path "/trickle". A head with fewer than two spaces gives an empty target.
    const std::size_t start = head.find(' ');
    const std::size_t end = start == std::string::npos ? start : head.find(' ', start + 1);
    const std::string target = end == std::string::npos ? "" : head.substr(start + 1, end - start - 1);
    {
      std::lock_guard lock(m_mutex);
      m_targets.push_back(target);
      m_changed.notify_all();
    }
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/trickle") {
      // A status line and an unfinished header, then one byte per interval, so the headers never
      // end while the client stays.
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nX-Trickle: ")) return;
      while (client_still_there(fd, m_interval) && send_all(fd, "a")) {
      }
    } else if (path == "/processing") {
      // Interim 102 responses each interval, never a final one.
      while (send_all(fd, "HTTP/1.1 102 Processing\r\n\r\n") && client_still_there(fd, m_interval)) {
      }
    } else if (path == "/silent") {
      // Reads and drops what comes, never answers.
      while (client_still_there(fd, std::chrono::hours(1))) {
      }
    } else {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    }
  }

  // The pointer-to-member lets one routine wait on either counter.
  bool wait(std::size_t count, std::chrono::milliseconds timeout, const std::size_t Impl::*counter) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return this->*counter >= count; });
  }

  const std::chrono::milliseconds m_interval;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::thread> m_workers;
  std::size_t m_connections = 0;
  std::size_t m_closed = 0;
  std::vector<std::string> m_targets;
};

StallingPeer::StallingPeer(std::chrono::milliseconds interval) : m_impl(std::make_unique<Impl>(interval)) {}
StallingPeer::~StallingPeer() = default;

int StallingPeer::port() const { return m_impl->m_port; }
std::string StallingPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
// Same listener under the https scheme; the peer itself reads and sends plain bytes.
std::string StallingPeer::https_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::size_t StallingPeer::connections() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_connections;
}

// Counts connections whose client closed or whose send failed.
std::size_t StallingPeer::closed_by_client() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_closed;
}

std::vector<std::string> StallingPeer::targets() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_targets;
}

bool StallingPeer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return m_impl->wait(count, timeout, &Impl::m_connections);
}

bool StallingPeer::wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  return m_impl->wait(count, timeout, &Impl::m_closed);
}

}  // namespace corvane::test
