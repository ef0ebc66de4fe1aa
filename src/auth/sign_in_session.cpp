#include "auth/sign_in_session.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "auth/result_pages.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "core/diagnostics.hpp"
#include "os/os.hpp"
#include "os/socket_owner.hpp"
#include "url/url.hpp"

namespace corvane::auth {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The loopback server of one exchange, on a thread of its own with its own
// io_context. It answers only connections that the client's own user opened, reads
// one request head per connection within one deadline from accept, and closes the
// connection after its answer. Only a GET of "/callback" that carries the
// anti-forgery value is the service's answer: it gets its result page, the outcome
// is kept and the server stops. Every other request is refused (404 for another path,
// 405 for another method, 400 with the failure page for a callback without the right
// value), noted in the debug log, and the exchange goes on.
class CallbackServer {
 public:
  CallbackServer(std::string expected_state, runtime::OneShot<CallbackOutcome>::Sender sender)
      : m_expected_state(std::move(expected_state)), m_sender(std::move(sender)) {}

  // The port, or nullopt when the server cannot listen. The socket takes connections
  // from here on; they wait for run().
  std::optional<std::uint16_t> bind(std::string_view host) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    const tcp::endpoint endpoint(address, 0);
    if (m_acceptor.open(endpoint.protocol(), ec); ec) return std::nullopt;
    if (m_acceptor.bind(endpoint, ec); ec) return std::nullopt;
    if (m_acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::nullopt;
    const auto bound = m_acceptor.local_endpoint(ec);
    if (ec) return std::nullopt;
    m_port = bound.port();
    return m_port;
  }

  std::uint16_t port() const { return m_port; }

  // Runs the server until the exchange is over, on the exchange's thread. Without an
  // outcome the sending end is dropped, and the waiting side sees the channel closed.
  void run() {
    accept_next();
    m_io.run();
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
      send_outcome_locked();
      m_sender.reset();
    }
    m_changed.notify_all();
  }

  // The exchange is given up: the port closes at once, unless the callback has
  // already been answered (then its outcome is handed over as usual). By the return
  // nothing listens any more.
  void abandon() {
    std::unique_lock lock(m_mutex);
    if (m_abandon_asked) {
      m_changed.wait(lock, [this] { return m_closed || m_finished; });
      return;
    }
    m_abandon_asked = true;
    // The handler runs on the exchange's thread, which run() keeps alive until it
    // has returned; a handler that never runs is dropped with the io_context.
    asio::post(m_io, [this] {
      if (!m_decided) shut_down();
    });
    m_changed.wait(lock, [this] { return m_closed || m_finished; });
  }

 private:
  // One deadline for a whole request head, from accept, whatever the sender does.
  static constexpr std::chrono::seconds HEAD_DEADLINE{3};
  static constexpr std::chrono::seconds WRITE_DEADLINE{3};
  // Open connections beyond this close the oldest: a browser sends its request at
  // once, so the newest is the one that matters.
  static constexpr std::size_t MAX_OPEN_CONNECTIONS = 128;
  static constexpr std::uint32_t MAX_HEAD_BYTES = 16 * 1024;
  // After a failed accept (out of descriptors), the next try waits this long.
  static constexpr std::chrono::milliseconds ACCEPT_RETRY{50};
  static constexpr std::string_view CALLBACK_PATH = "/callback";

  struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    std::string head;
    http::response<http::string_body> response;
    std::list<std::shared_ptr<Connection>>::iterator slot;
    bool open = true;
    bool decides = false;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void accept_next() {
    m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (m_over) return;
      if (ec) {
        // Out of descriptors or a connection reset before it was taken: try again
        // shortly, without spinning.
        m_retry.expires_after(ACCEPT_RETRY);
        m_retry.async_wait([this](boost::system::error_code) {
          if (!m_over) accept_next();
        });
        return;
      }
      admit(std::move(socket));
      accept_next();
    });
  }

  void admit(tcp::socket socket) {
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    const auto peer = ec ? tcp::endpoint{} : socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    // The sign-in address is readable by every user of the machine; only the user's
    // own processes may answer it.
    auto owner = os::loopback_peer_owner(local, peer);
    if (!owner || !owner->own_user) {
      const std::string who = owner ? owner->owner : "unknown owner: " + os::error_text(owner.error());
      append_debug_log("sign-in: closed a connection from {}:{} ({})", peer.address().to_string(), peer.port(),
                       outside_text(who));
      socket.close(ec);
      return;
    }
    if (m_open.size() >= MAX_OPEN_CONNECTIONS) drop(*m_open.front());

    auto connection = std::make_shared<Connection>(std::move(socket));
    m_open.push_back(connection);
    connection->slot = std::prev(m_open.end());
    connection->stream.expires_after(HEAD_DEADLINE);
    // Only the request line matters, taken as sent: the target is not decoded or
    // checked for its characters, so whatever arrives is answered and logged escaped.
    asio::async_read_until(connection->stream, asio::dynamic_buffer(connection->head, MAX_HEAD_BYTES), "\r\n\r\n",
                           [this, connection](boost::system::error_code read_ec, std::size_t) {
                             if (read_ec || !connection->open || m_over) {
                               drop(*connection);
                               return;
                             }
                             answer(connection);
                           });
  }

  struct RequestLine {
    std::string_view method;
    std::string_view target;
  };

  // "METHOD SP TARGET SP HTTP/1.x"; nullopt for anything else.
  static std::optional<RequestLine> request_line(std::string_view head) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (first == 0 || second == std::string_view::npos || second == first + 1) return std::nullopt;
    if (!line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
    return RequestLine{line.substr(0, first), line.substr(first + 1, second - first - 1)};
  }

  void answer(const ConnectionPtr& connection) {
    auto& response = connection->response;
    response.version(11);
    response.keep_alive(false);
    const auto request = request_line(connection->head);
    const std::string_view target = request ? request->target : std::string_view{};
    const std::string_view method = request ? request->method : std::string_view{};
    // The path as sent: no decoding, so "/%63allback" is not the callback either.
    const std::string_view path = target.substr(0, target.find('?'));
    if (!request) {
      response.result(http::status::bad_request);
    } else if (path != CALLBACK_PATH) {
      refuse(method, path, response, http::status::not_found, "no such page");
    } else if (method != "GET") {
      response.set(http::field::allow, "GET");
      refuse(method, path, response, http::status::method_not_allowed, "method not allowed");
    } else {
      CallbackOutcome outcome = parse_callback(target, m_expected_state);
      if (!outcome && is_refused_callback(outcome.error())) {
        set_page(response, FAILED_PAGE);
        refuse(method, path, response, http::status::bad_request, outcome.error().text());
      } else {
        std::string_view page = FAILED_PAGE;
        if (outcome) {
          page = SIGNED_IN_PAGE;
        } else if (outcome.error().kind == LoginError::Kind::Cancelled) {
          page = CANCELLED_PAGE;
        }
        response.result(http::status::ok);
        set_page(response, page);
        decide(connection, std::move(outcome));
      }
    }
    response.prepare_payload();
    connection->stream.expires_after(WRITE_DEADLINE);
    http::async_write(connection->stream, response, [this, connection](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      drop(*connection);
      // The outcome is handed over only when the browser already has its page.
      if (connection->decides) {
        {
          std::lock_guard lock(m_mutex);
          send_outcome_locked();
        }
        shut_down();
      }
    });
  }

  // The exchange has its outcome: nothing else is taken or read from here on.
  void decide(const ConnectionPtr& connection, CallbackOutcome outcome) {
    {
      std::lock_guard lock(m_mutex);
      m_outcome = std::move(outcome);
    }
    m_decided = true;
    connection->decides = true;
    m_over = true;
    close_acceptor();
    while (m_open.size() > 1) drop(m_open.front() == connection ? *m_open.back() : *m_open.front());
  }

  static void set_page(http::response<http::string_body>& response, std::string_view page) {
    response.set(http::field::content_type, RESULT_PAGE_CONTENT_TYPE);
    response.body() = std::string(page);
  }

  // The query is left out of the log line: a stale or forged callback may carry a token.
  static void refuse(std::string_view method, std::string_view path, http::response<http::string_body>& response,
                     http::status status, std::string_view reason) {
    response.result(status);
    append_debug_log("sign-in: refused {} {} ({}): {}", outside_text(method), outside_text(path),
                     static_cast<unsigned>(status), reason);
  }

  void drop(Connection& connection) {
    if (!connection.open) return;
    connection.open = false;
    connection.stream.close();
    m_open.erase(connection.slot);
  }

  void close_acceptor() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_changed.notify_all();
  }

  // Ends everything on the exchange's thread: the port and every connection close,
  // and run() returns once their handlers have run.
  void shut_down() {
    m_over = true;
    close_acceptor();
    while (!m_open.empty()) drop(*m_open.front());
  }

  void send_outcome_locked() {
    if (!m_outcome || !m_sender) return;
    // A receiver that is gone makes the send fail; nobody is left to hear of it.
    (void)m_sender->send(std::move(*m_outcome));
    m_outcome.reset();
    m_sender.reset();
  }

  asio::io_context m_io{1};
  tcp::acceptor m_acceptor{m_io};
  asio::steady_timer m_retry{m_io};
  std::string m_expected_state;
  std::uint16_t m_port = 0;

  // Touched on the exchange's thread only.
  std::list<ConnectionPtr> m_open;
  bool m_over = false;
  bool m_decided = false;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_abandon_asked = false;
  bool m_closed = false;
  bool m_finished = false;
  std::optional<CallbackOutcome> m_outcome;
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

void SignInCanceller::cancel() const {
  if (auto server = m_server.lock()) server->abandon();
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
