#pragma once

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

}  // namespace corvane::auth
