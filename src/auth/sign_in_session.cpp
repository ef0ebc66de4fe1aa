/*
 * Starts a browser sign-in. It checks the base URL, binds the loopback callback server, builds the
 * service's sign-in address with a random anti-forgery value, and runs the server on a detached
 * thread. A session holds the server through a shared pointer, and a canceller holds it through a
 * weak one. Destroying or overwriting the session, or calling abandon() or cancel(), gives the
 * exchange up. await_sign_in_outcome waits on the one-shot channel the server sends into and turns
 * a timeout or a closed channel into a LoginError.
 */
#include "auth/sign_in_session.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "auth/callback_server.hpp"
#include "core/diagnostics.hpp"
#include "os/os.hpp"
#include "url/base_address.hpp"
#include "url/url.hpp"

namespace corvane::auth {


namespace {

// The body of the callback thread: it owns the server, and with it the expected
// anti-forgery value and the sending end.
void serve_sign_in_callback(std::shared_ptr<detail::CallbackServer> server) { server->run(); }

}  // namespace

SignInSession::SignInSession(std::string url_text, runtime::OneShot<SignInOutcome>::Receiver receiver,
                             std::shared_ptr<detail::CallbackServer> server)
    : url(std::move(url_text)), outcome(std::move(receiver)), m_server(std::move(server)) {}

// A moved-from session keeps no server, so its destructor gives up nothing.
SignInSession::SignInSession(SignInSession&&) noexcept = default;

// The overwritten session gives up its own exchange first, so its port does not stay open.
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

// Returns 0 once the session has been abandoned or moved from.
std::uint16_t SignInSession::port() const { return m_server ? m_server->port() : 0; }

void SignInSession::abandon() {
  // m_server is emptied before the call, so a second abandon() does nothing.
  if (auto server = std::move(m_server)) server->abandon();
}

void SignInCanceller::cancel() const {
  // cancel() does nothing once no owner still holds the server.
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

  // Takes everything before the last ':', so "h:1234" gives "h".
  const std::string_view bind_host = LOOPBACK_BIND_ADDR.substr(0, LOOPBACK_BIND_ADDR.rfind(':'));
  const std::string state = random_state_string(STATE_LENGTH);
  auto channel = runtime::OneShot<SignInOutcome>::create();
  auto server = std::make_shared<detail::CallbackServer>(state, std::move(channel.sender));
  const auto port = server->bind(bind_host);
  if (!port) {
    return LoginError::login_server(fmt::format("cannot listen on {}", LOOPBACK_BIND_ADDR));
  }

  // Joins the two paths with one slash: base "/app/" and "cli-auth" give "/app/cli-auth", and "/x"
  // gives "/app/x".
  std::string path(url::without_trailing_slashes(address->pathname()));
  if (sign_in_path.empty() || sign_in_path.front() != '/') path += '/';
  path += sign_in_path;
  address->set_pathname(path);

  // The callback names the port that was actually bound.
  const std::string callback = fmt::format(fmt::runtime(CALLBACK_URL_FORMAT), *port);
  const std::string name(display_name.value_or(CLIENT_DISPLAY_NAME));
  address->set_search(url::form_urlencoded_serialize(
      {{"callback", callback}, {"state", state}, {"name", name}, {"mode", "callback"}}));

  try {
    // The thread holds its own copy of the shared pointer, so the server lives until run()
    // returns, even after the session lets it go.
    std::thread(serve_sign_in_callback, server).detach();
  } catch (const std::system_error& error) {
    fatal(fmt::format("cannot start the sign-in callback thread: {}", error.what()));
  }
  return SignInSession(address->href(), std::move(channel.receiver), std::move(server));
}

runtime::Task<SignInOutcome> await_sign_in_outcome(SignInSession session, SignInTiming timing) {
  // A browser that brings the token waits for its page no longer than the sign-in
  // itself would wait.
  if (session.m_server) session.m_server->set_answer_bound(timing.timeout);
  auto received = co_await session.outcome.recv_for(timing.timeout);
  // Gives the exchange up whatever happened, so the port closes; an outcome already sent is not
  // affected.
  session.abandon();
  if (received) co_return std::move(*received);
  // Any receive error other than a timeout is reported as a cancelled sign-in.
  if (received.error().kind == runtime::RecvError::Kind::TimedOut) co_return LoginError::timed_out();
  co_return LoginError::cancelled();
}

}  // namespace corvane::auth
