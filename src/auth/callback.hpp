#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/login_error.hpp"
#include "core/result.hpp"

namespace corvane::auth {

// What the browser's return to the loopback address means: the token or why there is none.
using CallbackOutcome = Result<std::string, LoginError>;

// Reads the "token", "state" and "error" values of a callback request target
// ("/callback?token=…&state=…") and decides the outcome; `expected_state` is the
// anti-forgery value the sign-in address carried. StateMismatch (the value is missing
// or wrong) and InvalidBaseUrl (the target is no address) mean the request is not the
// service's answer at all: the caller refuses it and goes on waiting.
CallbackOutcome parse_callback(std::string_view target, std::string_view expected_state);

// Whether parse_callback's error refuses the request rather than ending the exchange.
bool is_refused_callback(const LoginError& error);

namespace detail {
class CallbackServer;
}

// The result page the browser is shown once the sign-in knows what became of the token.
enum class BrowserPage { SignedIn, Failed };

// The browser's request that brought the token, still open: it gets its page only when
// the sign-in has stored the token (or failed to), so the browser never reports a
// sign-in that did not happen. Dropped unanswered, it shows the failure page; the
// exchange also gives up waiting after the sign-in's own time limit.
class BrowserReply {
 public:
  BrowserReply() = default;
  explicit BrowserReply(std::weak_ptr<detail::CallbackServer> server) : m_server(std::move(server)) {}
  BrowserReply(const BrowserReply&) = delete;
  BrowserReply& operator=(const BrowserReply&) = delete;
  BrowserReply(BrowserReply&& other) noexcept : m_server(std::move(other.m_server)) { other.m_server.reset(); }
  BrowserReply& operator=(BrowserReply&& other) noexcept;
  ~BrowserReply() { answer(BrowserPage::Failed); }

  // Sends the page, once; later calls do nothing. Returns at once, from any thread.
  void answer(BrowserPage page);

 private:
  std::weak_ptr<detail::CallbackServer> m_server;
};

// What the sign-in receives from a browser that came back with a token.
struct ReceivedToken {
  std::string token;
  BrowserReply reply;
};
using SignInOutcome = Result<ReceivedToken, LoginError>;

}  // namespace corvane::auth
