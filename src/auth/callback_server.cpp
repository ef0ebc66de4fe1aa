#include "auth/callback_server.hpp"

#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "auth/result_pages.hpp"
#include "auth/sign_in_session.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "os/os.hpp"
#include "os/socket_owner.hpp"

namespace corvane::auth {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view CALLBACK_PATH = "/callback";

struct RequestLine {
  std::string_view method;
  std::string_view target;
};

// "METHOD SP TARGET SP HTTP/1.x"; nullopt for anything else.
std::optional<RequestLine> request_line(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (first == 0 || second == std::string_view::npos || second == first + 1) return std::nullopt;
  if (!line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
  return RequestLine{line.substr(0, first), line.substr(first + 1, second - first - 1)};
}

void set_page(http::response<http::string_body>& response, std::string_view page) {
  response.set(http::field::content_type, RESULT_PAGE_CONTENT_TYPE);
  response.body() = std::string(page);
}

}  // namespace

struct CallbackServer::Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  std::string head;
  Response response;
  std::array<char, 4096> drained{};
  std::size_t drained_bytes = 0;
  std::list<ConnectionPtr>::iterator slot;
  bool open = true;
};

CallbackServer::CallbackServer(std::string expected_state, runtime::OneShot<SignInOutcome>::Sender sender)
    : m_expected_state(std::move(expected_state)),
      m_refusals([](std::string_view line) { append_debug_log(line); }),
      m_answer_bound(SIGN_IN_TIMEOUT),
      m_sender(std::move(sender)) {}

std::optional<std::uint16_t> CallbackServer::bind(std::string_view host) {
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

void CallbackServer::run() {
  accept_next();
  m_io.run();
  // Whatever was counted but not yet written is written now.
  m_refusals.flush(std::chrono::steady_clock::now());
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    send_outcome_locked();
    m_sender.reset();
  }
  m_changed.notify_all();
}

void CallbackServer::abandon() {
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

void CallbackServer::set_answer_bound(std::chrono::steady_clock::duration bound) {
  std::lock_guard lock(m_mutex);
  m_answer_bound = bound;
}

void CallbackServer::answer_browser(BrowserPage page) {
  // The reply's holder keeps this server alive for the call; the handler runs on the
  // exchange's thread or, when that has ended, never.
  asio::post(m_io, [this, page] { send_browser_page(page); });
}

void CallbackServer::accept_next() {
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

void CallbackServer::admit(tcp::socket socket) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  const auto peer = ec ? tcp::endpoint{} : socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  // The sign-in address is readable by every user of the machine; only the user's
  // own processes may answer it.
  auto owner = os::loopback_peer_owner(local, peer);
  if (!owner || !owner->own_user) {
    const std::string who = outside_text(owner ? owner->owner : "unknown owner: " + os::error_text(owner.error()));
    note_refusal("connection from " + who,
                 fmt::format("sign-in: closed a connection from {}:{} ({})", peer.address().to_string(), peer.port(),
                             who),
                 "connections closed from " + who);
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
                           if (!connection->open || m_over) {
                             drop(*connection);
                             return;
                           }
                           // A full buffer without the head's end: too large to read.
                           const bool too_large = read_ec == asio::error::not_found;
                           if (read_ec && !too_large) {
                             drop(*connection);
                             return;
                           }
                           answer(connection, too_large);
                         });
}

void CallbackServer::answer(const ConnectionPtr& connection, bool head_too_large) {
  auto& response = connection->response;
  response.version(11);
  response.keep_alive(false);
  const auto request = request_line(connection->head);
  const std::string_view target = request ? request->target : std::string_view{};
  const std::string_view method = request ? request->method : std::string_view{};
  // The path as sent: no decoding, so "/%63allback" is not the callback either.
  const std::string_view path = target.substr(0, target.find('?'));
  // The query is left out of the log line: a stale or forged callback may carry a token.
  const std::string described =
      request ? fmt::format("{} {}", outside_text(method), outside_text(path)) : std::string("a malformed request");
  if (head_too_large) {
    // The browser shows why the sign-in did not end, rather than an empty error.
    if (path == CALLBACK_PATH) set_page(response, FAILED_PAGE);
    refuse(described, response, http::status::request_header_fields_too_large,
           fmt::format("request head over {} KiB", MAX_HEAD_BYTES / 1024));
  } else if (!request) {
    refuse(described, response, http::status::bad_request, "not an HTTP/1 request line");
  } else if (path != CALLBACK_PATH) {
    refuse(described, response, http::status::not_found, "no such page");
  } else if (method != "GET") {
    response.set(http::field::allow, "GET");
    refuse(described, response, http::status::method_not_allowed, "method not allowed");
  } else {
    CallbackOutcome outcome = parse_callback(target, m_expected_state);
    if (!outcome && is_refused_callback(outcome.error())) {
      set_page(response, FAILED_PAGE);
      refuse(described, response, http::status::bad_request, outcome.error().text());
    } else {
      decide(connection);
      if (outcome) {
        hand_over_token(connection, std::move(*outcome));
        return;
      }
      response.result(http::status::ok);
      set_page(response, outcome.error().kind == LoginError::Kind::Cancelled ? CANCELLED_PAGE : FAILED_PAGE);
      {
        std::lock_guard lock(m_mutex);
        m_outcome = SignInOutcome(outcome.error());
      }
      write(connection, After::Finish);
      return;
    }
  }
  write(connection, After::Linger);
}

void CallbackServer::write(const ConnectionPtr& connection, After after) {
  connection->response.prepare_payload();
  connection->stream.expires_after(WRITE_DEADLINE);
  http::async_write(connection->stream, connection->response,
                    [this, connection, after](boost::system::error_code ec, std::size_t) {
                      boost::system::error_code ignored;
                      connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      if (after == After::Linger && !ec) {
                        linger(connection);
                        return;
                      }
                      drop(*connection);
                      if (after == After::Finish) {
                        // An error's outcome is handed over only when the browser
                        // already has its page.
                        {
                          std::lock_guard lock(m_mutex);
                          send_outcome_locked();
                        }
                        shut_down();
                      }
                    });
}

// What a refused sender still sends (the rest of a head past the limit, a body) is
// read and thrown away until it closes or the write deadline passes: closing with
// unread data would reset the connection, and the sender might never see the answer.
void CallbackServer::linger(const ConnectionPtr& connection) {
  if (!connection->open) return;
  connection->stream.async_read_some(asio::buffer(connection->drained),
                                     [this, connection](boost::system::error_code ec, std::size_t got) {
                                       connection->drained_bytes += got;
                                       if (ec || m_over || connection->drained_bytes > MAX_DRAINED_BYTES) {
                                         drop(*connection);
                                         return;
                                       }
                                       linger(connection);
                                     });
}

// The exchange has its outcome: nothing else is taken or read from here on.
void CallbackServer::decide(const ConnectionPtr& connection) {
  m_decided = true;
  m_over = true;
  close_acceptor();
  while (m_open.size() > 1) drop(m_open.front() == connection ? *m_open.back() : *m_open.front());
  // Nothing is refused any more: the counts are complete before the sign-in goes on.
  m_summary_due.cancel();
  m_refusals.flush(std::chrono::steady_clock::now());
}

// The sign-in gets the token now and the browser its page when the sign-in has
// stored it; a sign-in that never answers is given up after its own time limit.
void CallbackServer::hand_over_token(const ConnectionPtr& connection, std::string token) {
  m_waiting_browser = connection;
  std::chrono::steady_clock::duration bound;
  {
    std::lock_guard lock(m_mutex);
    bound = m_answer_bound;
    m_outcome = SignInOutcome(ReceivedToken{std::move(token), BrowserReply(weak_from_this())});
    // A receiver that is gone drops the reply unanswered: the failure page follows.
    send_outcome_locked();
  }
  m_answer_deadline.expires_after(bound);
  m_answer_deadline.async_wait([this](boost::system::error_code ec) {
    if (!ec) send_browser_page(BrowserPage::Failed);
  });
}

void CallbackServer::send_browser_page(BrowserPage page) {
  auto connection = std::exchange(m_waiting_browser, nullptr);
  if (!connection) return;
  m_answer_deadline.cancel();
  auto& response = connection->response;
  response.result(http::status::ok);
  set_page(response, page == BrowserPage::SignedIn ? SIGNED_IN_PAGE : FAILED_PAGE);
  write(connection, After::Finish);
}

void CallbackServer::refuse(std::string_view request, Response& response, http::status status,
                            std::string_view reason) {
  response.result(status);
  const auto code = static_cast<unsigned>(status);
  note_refusal(fmt::format("request {} {}", code, reason),
               fmt::format("sign-in: refused {} ({}): {}", request, code, reason),
               fmt::format("requests refused with {} ({})", code, reason));
}

void CallbackServer::note_refusal(std::string_view key, std::string_view line, std::string_view what) {
  const auto due = m_refusals.note(key, line, what, std::chrono::steady_clock::now());
  if (!due) return;
  m_summary_due.expires_at(*due);
  m_summary_due.async_wait([this](boost::system::error_code ec) {
    if (!ec) m_refusals.flush(std::chrono::steady_clock::now());
  });
}

void CallbackServer::drop(Connection& connection) {
  if (!connection.open) return;
  connection.open = false;
  connection.stream.close();
  m_open.erase(connection.slot);
}

void CallbackServer::close_acceptor() {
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
void CallbackServer::shut_down() {
  m_over = true;
  close_acceptor();
  m_summary_due.cancel();
  m_answer_deadline.cancel();
  m_waiting_browser.reset();
  while (!m_open.empty()) drop(*m_open.front());
}

void CallbackServer::send_outcome_locked() {
  if (!m_outcome || !m_sender) return;
  // A receiver that is gone makes the send fail; nobody is left to hear of it.
  (void)m_sender->send(std::move(*m_outcome));
  m_outcome.reset();
  m_sender.reset();
}

}  // namespace detail

BrowserReply& BrowserReply::operator=(BrowserReply&& other) noexcept {
  if (this != &other) {
    answer(BrowserPage::Failed);
    m_server = std::move(other.m_server);
    other.m_server.reset();
  }
  return *this;
}

void BrowserReply::answer(BrowserPage page) {
  if (auto server = std::exchange(m_server, {}).lock()) server->answer_browser(page);
}

}  // namespace corvane::auth
