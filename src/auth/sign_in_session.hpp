#pragma once

// The browser sign-in exchange: a loopback HTTP server waits for the service to send
// the browser back with the token, while the sign-in waits for the outcome.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/callback.hpp"
#include "auth/login_error.hpp"
#include "base/client_name.hpp"
#include "core/result.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/runtime.hpp"

namespace corvane::auth {

// Port 0: the system chooses a free one.
inline constexpr std::string_view LOOPBACK_BIND_ADDR = "127.0.0.1:0";
inline constexpr std::string_view CALLBACK_URL_FORMAT = "http://127.0.0.1:{}/callback";
inline constexpr std::size_t STATE_LENGTH = 32;
inline constexpr std::string_view STATE_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::chrono::seconds SIGN_IN_TIMEOUT{300};

// How long the sign-in waits; tests shorten it, the program keeps the default.
struct SignInTiming {
  std::chrono::steady_clock::duration timeout = SIGN_IN_TIMEOUT;
};

// Ends a running exchange from elsewhere, as dropping its session would: the port
// closes at once and the waiting side gets Cancelled, unless the callback has already
// been answered (then the exchange ends with that outcome as usual). Copies end the
// same exchange; one whose exchange is over does nothing.
class SignInCanceller {
 public:
  SignInCanceller() = default;
  explicit SignInCanceller(std::weak_ptr<detail::CallbackServer> server) : m_server(std::move(server)) {}
  void cancel() const;

 private:
  std::weak_ptr<detail::CallbackServer> m_server;
};

// One running exchange. Dropping it abandons the exchange: the loopback server closes
// at once, so a late return of the browser cannot report a sign-in that has already
// failed as a success.
class SignInSession {
 public:
  SignInSession(std::string url, runtime::OneShot<SignInOutcome>::Receiver outcome,
                std::shared_ptr<detail::CallbackServer> server);
  SignInSession(SignInSession&&) noexcept;
  SignInSession& operator=(SignInSession&&) noexcept;
  ~SignInSession();

  // The complete sign-in address to open in the browser.
  std::string url;
  runtime::OneShot<SignInOutcome>::Receiver outcome;

  // The loopback port the callback server listens on.
  std::uint16_t port() const;
  // Closes the callback server now unless it has already answered.
  void abandon();
  // A handle that ends this exchange from elsewhere, also after the session has been
  // moved into await_sign_in_outcome.
  SignInCanceller canceller() const { return SignInCanceller(m_server); }

 private:
  friend runtime::Task<SignInOutcome> await_sign_in_outcome(SignInSession session, SignInTiming timing);
  std::shared_ptr<detail::CallbackServer> m_server;
};

// `length` characters drawn uniformly from STATE_ALPHABET with the OS's random source.
std::string random_state_string(std::size_t length);

// Starts the loopback server on 127.0.0.1 with a port the system chooses and builds
// the sign-in address on `base_url` + `sign_in_path`, carrying the callback address,
// a fresh anti-forgery value, the display name (CLIENT_DISPLAY_NAME when none is
// given) and "mode=callback". Fails with LoginServer or InvalidBaseUrl.
Result<SignInSession, LoginError> start_sign_in_session(std::string_view base_url,
                                                        std::string_view sign_in_path,
                                                        std::optional<std::string_view> display_name);

// Waits for the browser's return, at most `timing.timeout` from now: the token with
// the browser's pending reply, TimedOut, Cancelled when the exchange ended without an
// outcome, or the error the callback carried (its page already shown). The session is
// closed afterwards in every case; a token's browser waits for its reply, at most
// `timing.timeout` from the token's arrival.
runtime::Task<SignInOutcome> await_sign_in_outcome(SignInSession session, SignInTiming timing = {});

}  // namespace corvane::auth
