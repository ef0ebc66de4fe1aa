#pragma once

// The loopback server of one sign-in exchange (see callback_server.cpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "auth/callback.hpp"
#include "auth/refusal_log.hpp"
#include "runtime/one_shot.hpp"

namespace corvane::auth::detail {

// The loopback server of one exchange, on a thread of its own with its own
// io_context. It answers only connections that the client's own user opened, reads
// one request head per connection within one deadline from accept, and closes the
// connection after its answer. Only a GET of "/callback" that carries the
// anti-forgery value is the service's answer: its outcome is handed over and the
// server stops taking connections. A token's browser keeps its connection until the
// sign-in says whether the token was stored (BrowserReply); any other outcome gets its
// page at once. Every other request is refused (404 for another path, 405 for another
// method, 400 for a malformed request or a callback without the right value, 431 for
// a head past the limit), noted in the debug log in summary, and the exchange goes on.
class CallbackServer : public std::enable_shared_from_this<CallbackServer> {
 public:
  // Browsers send every cookie they hold for 127.0.0.1 (local development servers
  // leave many); 64 KiB is more than any of them sends in one head.
  static constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

  CallbackServer(std::string expected_state, runtime::OneShot<SignInOutcome>::Sender sender);

  // The port, or nullopt when the server cannot listen. The socket takes connections
  // from here on; they wait for run().
  std::optional<std::uint16_t> bind(std::string_view host);
  std::uint16_t port() const { return m_port; }

  // Runs the server until the exchange is over, on the exchange's thread. Without an
  // outcome the sending end is dropped, and the waiting side sees the channel closed.
  void run();

  // The exchange is given up: the port closes at once, unless the callback has
  // already been answered (then its outcome is handed over as usual, and a token's
  // browser still waits for its reply). By the return nothing listens any more.
  void abandon();

  // The longest a token's browser waits for its page; the sign-in sets its own time
  // limit here before it waits.
  void set_answer_bound(std::chrono::steady_clock::duration bound);

  // The sign-in's word on the token, from any thread: the waiting browser gets its page.
  void answer_browser(BrowserPage page);

 private:
  // One deadline for a whole request head, from accept, whatever the sender does.
  static constexpr std::chrono::seconds HEAD_DEADLINE{3};
  // For writing an answer and, after a refusal, reading what the sender still sends,
  // so that closing does not reset the connection before the answer is read.
  static constexpr std::chrono::seconds WRITE_DEADLINE{3};
  static constexpr std::size_t MAX_DRAINED_BYTES = 1024 * 1024;
  // Open connections beyond this close the oldest: a browser sends its request at
  // once, so the newest is the one that matters.
  static constexpr std::size_t MAX_OPEN_CONNECTIONS = 128;
  // After a failed accept (out of descriptors), the next try waits this long.
  static constexpr std::chrono::milliseconds ACCEPT_RETRY{50};

  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  enum class After { Linger, Finish };

  void accept_next();
  void admit(boost::asio::ip::tcp::socket socket);
  void answer(const ConnectionPtr& connection, bool head_too_large);
  void write(const ConnectionPtr& connection, After after);
  void linger(const ConnectionPtr& connection);
  void decide(const ConnectionPtr& connection);
  void hand_over_token(const ConnectionPtr& connection, std::string token);
  void send_browser_page(BrowserPage page);
  void refuse(std::string_view request, Response& response, boost::beast::http::status status,
              std::string_view reason);
  void note_refusal(std::string_view key, std::string_view line, std::string_view what);
  void drop(Connection& connection);
  void close_acceptor();
  void shut_down();
  void send_outcome_locked();

  boost::asio::io_context m_io{1};
  boost::asio::ip::tcp::acceptor m_acceptor{m_io};
  boost::asio::steady_timer m_retry{m_io};
  boost::asio::steady_timer m_answer_deadline{m_io};
  boost::asio::steady_timer m_summary_due{m_io};
  std::string m_expected_state;
  std::uint16_t m_port = 0;

  // Touched on the exchange's thread only.
  std::list<ConnectionPtr> m_open;
  ConnectionPtr m_waiting_browser;
  RefusalLog m_refusals;
  bool m_over = false;
  bool m_decided = false;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_abandon_asked = false;
  bool m_closed = false;
  bool m_finished = false;
  std::chrono::steady_clock::duration m_answer_bound;
  std::optional<SignInOutcome> m_outcome;
  std::optional<runtime::OneShot<SignInOutcome>::Sender> m_sender;
};

}  // namespace corvane::auth::detail
