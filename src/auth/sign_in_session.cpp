#include "auth/sign_in_session.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "auth/result_pages.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "core/diagnostics.hpp"
#include "os/os.hpp"
#include "url/url.hpp"

namespace corvane::auth {

namespace detail {

// Runs each accepted connection on a thread of its own, started when no thread is
// free, up to `limit`; beyond that connections wait for the next free thread. Idle
// connections (a browser's speculative ones, or a local process holding many open)
// then cannot keep the one real request waiting behind them.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit) : m_limit(limit) {}

  void enqueue(std::function<void()> job) override {
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Every waiting thread takes one job; start another only when jobs outnumber them.
    if (m_jobs.size() > m_waiting && m_threads.size() < m_limit) {
      try {
        m_threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // Without a thread of its own the job waits for a running one; with none at
        // all it runs here, on the accepting thread.
        if (m_threads.empty()) {
          auto inline_job = std::move(m_jobs.back());
          m_jobs.pop_back();
          lock.unlock();
          inline_job();
          return;
        }
      }
    }
    lock.unlock();
    m_wake.notify_one();
  }

  // Called once the server has stopped accepting: the threads finish what was
  // accepted and end.
  void shutdown() override {
    {
      std::lock_guard lock(m_mutex);
      m_shutdown = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
  }

 private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_waiting;
      m_wake.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
      --m_waiting;
      if (m_jobs.empty()) return;
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t m_limit;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  std::size_t m_waiting = 0;
  bool m_shutdown = false;
};

// The loopback server of one exchange. Only a GET of "/callback" that carries the
// anti-forgery value is the service's answer: it gets its result page, the outcome is
// kept and the server stops. Every other request is refused (404 for another path,
// 405 for another method, 400 with the failure page for a callback without the right
// value), noted in the debug log, and the exchange goes on.
class CallbackServer {
 public:
  CallbackServer(std::string expected_state, runtime::OneShot<CallbackOutcome>::Sender sender)
      : m_expected_state(std::move(expected_state)), m_sender(std::move(sender)) {
    // One request per connection, so that no idle keep-alive connection holds the
    // server open after the exchange is over, and short waits for a request's bytes:
    // the browser sends its request at once over the loopback.
    m_server.set_keep_alive_max_count(1);
    m_server.set_keep_alive_timeout(IDLE_CONNECTION_SECONDS);
    m_server.set_read_timeout(IO_TIMEOUT);
    m_server.set_write_timeout(IO_TIMEOUT);
    // Called by the server once it runs, just before it accepts: an abandon that came
    // earlier takes effect here.
    m_server.new_task_queue = [this] {
      {
        std::lock_guard lock(m_mutex);
        m_running = true;
        if (m_over) stop_locked();
      }
      m_changed.notify_all();
      return new ConnectionThreads(MAX_CONNECTION_THREADS);
    };
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      handle(request, response);
      return httplib::Server::HandlerResponse::Handled;
    });
    // The server calls its logger once an answer has been written: the outcome is
    // handed over only when the browser already has its page.
    m_server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(m_mutex);
      if (&request == m_answered_request) send_outcome_locked();
    });
  }

  // The port, or nullopt when the server cannot listen.
  std::optional<std::uint16_t> bind(std::string_view host) {
    const int port = m_server.bind_to_any_port(std::string(host));
    if (port <= 0 || port > 65535) return std::nullopt;
    m_port = static_cast<std::uint16_t>(port);
    return m_port;
  }

  std::uint16_t port() const { return m_port; }

  // Runs the server until the exchange is over. Without an outcome the sending end is
  // dropped, and the waiting side sees the channel closed.
  void run() {
    m_server.listen_after_bind();
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
      send_outcome_locked();
      m_sender.reset();
    }
    m_changed.notify_all();
  }

  // The waiting side has given up: stop listening now. The socket was bound (and
  // takes connections) before the thread started the server, so this waits the
  // moment it takes the thread to get there; by the return the port is closed.
  void abandon() {
    std::unique_lock lock(m_mutex);
    if (m_over) return;
    m_over = true;
    m_abandoned = true;
    m_changed.wait(lock, [this] { return m_running || m_finished; });
    stop_locked();
  }

 private:
  // Readers of slow or idle connections must not hold up the one request that matters.
  static constexpr std::size_t MAX_CONNECTION_THREADS = 128;
  static constexpr time_t IDLE_CONNECTION_SECONDS = 1;
  static constexpr std::chrono::seconds IO_TIMEOUT{2};
  static constexpr std::string_view CALLBACK_PATH = "/callback";

  void handle(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    const std::string_view target = request.target;
    // The path as sent: no decoding, so "/%63allback" is not the callback either.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != CALLBACK_PATH) {
      refuse(request, path, response, 404, "no such page");
      return;
    }
    if (request.method != "GET") {
      response.set_header("Allow", "GET");
      refuse(request, path, response, 405, "method not allowed");
      return;
    }
    if (m_over) {
      // Only requests that were already in flight when the exchange ended get here.
      if (m_abandoned) {
        response.status = 200;
        response.set_content(std::string(FAILED_PAGE), std::string(RESULT_PAGE_CONTENT_TYPE));
      } else {
        response.status = 404;
      }
      return;
    }
    CallbackOutcome outcome = parse_callback(target, m_expected_state);
    if (!outcome && is_refused_callback(outcome.error())) {
      response.set_content(std::string(FAILED_PAGE), std::string(RESULT_PAGE_CONTENT_TYPE));
      refuse(request, path, response, 400, outcome.error().text());
      return;
    }
    std::string_view page = FAILED_PAGE;
    if (outcome) {
      page = SIGNED_IN_PAGE;
    } else if (outcome.error().kind == LoginError::Kind::Cancelled) {
      page = CANCELLED_PAGE;
    }
    response.status = 200;
    response.set_content(std::string(page), std::string(RESULT_PAGE_CONTENT_TYPE));
    m_outcome = std::move(outcome);
    m_answered_request = &request;
    m_over = true;
    stop_locked();
  }

  // The query is left out of the log line: a stale or forged callback may carry a token.
  static void refuse(const httplib::Request& request, std::string_view path, httplib::Response& response, int status,
                     std::string_view reason) {
    response.status = status;
    append_debug_log("sign-in: refused {} {} ({}): {}", outside_text(request.method), outside_text(path),
                                 status, reason);
  }

  void send_outcome_locked() {
    m_answered_request = nullptr;
    if (!m_outcome || !m_sender) return;
    // A receiver that is gone makes the send fail; nobody is left to hear of it.
    (void)m_sender->send(std::move(*m_outcome));
    m_outcome.reset();
    m_sender.reset();
  }

  void stop_locked() {
    // Before the server runs, stopping it would do nothing; new_task_queue then stops
    // it. After it has returned, there is nothing left to stop.
    if (m_running && !m_finished && !m_stopped) {
      m_stopped = true;
      m_server.stop();
    }
  }

  httplib::Server m_server;
  std::string m_expected_state;
  std::uint16_t m_port = 0;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_running = false;
  bool m_finished = false;
  bool m_stopped = false;
  bool m_over = false;
  bool m_abandoned = false;
  std::optional<CallbackOutcome> m_outcome;
  const httplib::Request* m_answered_request = nullptr;
  std::optional<runtime::OneShot<CallbackOutcome>::Sender> m_sender;
};

}  // namespace detail

namespace {

// The body of the callback thread: it owns the server, and with it the expected
// anti-forgery value and the sending end.
void serve_sign_in_callback(std::shared_ptr<detail::CallbackServer> server) { server->run(); }

}  // namespace

SignInSession::SignInSession(std::string url_text, runtime::OneShot<CallbackOutcome>::Receiver receiver,
                             std::shared_ptr<detail::CallbackServer> server)
    : url(std::move(url_text)), outcome(std::move(receiver)), m_server(std::move(server)) {}

SignInSession::SignInSession(SignInSession&&) noexcept = default;

SignInSession& SignInSession::operator=(SignInSession&& other) noexcept {
  if (this != &other) {
    abandon();
    url = std::move(other.url);
    outcome = std::move(other.outcome);
    m_server = std::move(other.m_server);
  }
  return *this;
}

SignInSession::~SignInSession() { abandon(); }

std::uint16_t SignInSession::port() const { return m_server ? m_server->port() : 0; }

void SignInSession::abandon() {
  if (auto server = std::move(m_server)) server->abandon();
}

std::string random_state_string(std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    auto index = os::random_below(static_cast<std::uint32_t>(STATE_ALPHABET.size()));
    // Without the OS's random source there is no anti-forgery value worth the name.
    if (!index) fatal(fmt::format("random source failed: {}", os::error_text(index.error())));
    out.push_back(STATE_ALPHABET[*index]);
  }
  return out;
}

Result<SignInSession, LoginError> start_sign_in_session(std::string_view base_url,
                                                        std::string_view sign_in_path,
                                                        std::optional<std::string_view> display_name) {
  // The base URL is checked before anything listens: a server that was bound but
  // never run would keep its socket.
  auto address = url::parse(base_url);
  if (!address) return LoginError::invalid_base_url(std::string(address.error().text()));

  const std::string_view bind_host = LOOPBACK_BIND_ADDR.substr(0, LOOPBACK_BIND_ADDR.rfind(':'));
  const std::string state = random_state_string(STATE_LENGTH);
  auto channel = runtime::OneShot<CallbackOutcome>::create();
  auto server = std::make_shared<detail::CallbackServer>(state, std::move(channel.sender));
  const auto port = server->bind(bind_host);
  if (!port) {
    return LoginError::login_server(fmt::format("cannot listen on {}", LOOPBACK_BIND_ADDR));
  }

  std::string path = address->pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (sign_in_path.empty() || sign_in_path.front() != '/') path += '/';
  path += sign_in_path;
  address->set_pathname(path);

  const std::string callback = fmt::format(fmt::runtime(CALLBACK_URL_FORMAT), *port);
  const std::string name(display_name.value_or(CLIENT_DISPLAY_NAME));
  address->set_search(url::form_urlencoded_serialize(
      {{"callback", callback}, {"state", state}, {"name", name}, {"mode", "callback"}}));

  try {
    std::thread(serve_sign_in_callback, server).detach();
  } catch (const std::system_error& error) {
    fatal(fmt::format("cannot start the sign-in callback thread: {}", error.what()));
  }
  return SignInSession(address->href(), std::move(channel.receiver), std::move(server));
}

runtime::Task<CallbackOutcome> await_sign_in_outcome(SignInSession session, SignInTiming timing) {
  auto received = co_await session.outcome.recv_for(timing.timeout);
  session.abandon();
  if (received) co_return std::move(*received);
  if (received.error().kind == runtime::RecvError::Kind::TimedOut) co_return LoginError::timed_out();
  co_return LoginError::cancelled();
}

}  // namespace corvane::auth
