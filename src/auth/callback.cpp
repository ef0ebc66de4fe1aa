#include "auth/callback.hpp"

#include <optional>

#include "url/url.hpp"

namespace corvane::auth {

CallbackOutcome parse_callback(std::string_view target, std::string_view expected_state) {
  std::string absolute = "http://localhost";
  absolute += target;
  auto parsed = url::parse(absolute);
  if (!parsed) return LoginError::invalid_base_url(std::string(parsed.error().text()));

  std::optional<std::string> token;
  std::optional<std::string> state;
  std::optional<std::string> error;
  if (parsed->query()) {
    // A repeated key keeps its last value.
    for (auto& [name, value] : url::form_urlencoded_parse(*parsed->query())) {
      if (name == "token") {
        token = std::move(value);
      } else if (name == "state") {
        state = std::move(value);
      } else if (name == "error") {
        error = std::move(value);
      }
    }
  }

  // Only a request that carries the anti-forgery value is the service's answer; any
  // other, error reports included, is someone else's and is refused without ending
  // the exchange.
  if (!state || *state != expected_state) return LoginError::state_mismatch();
  if (error) {
    if (*error == "denied" || *error == "cancelled" || *error == "user_denied") {
      return LoginError::cancelled();
    }
    return LoginError::from_server(std::move(*error));
  }
  if (!token || token->empty()) return LoginError::no_token();
  return std::move(*token);
}

bool is_refused_callback(const LoginError& error) {
  return error.kind == LoginError::Kind::StateMismatch || error.kind == LoginError::Kind::InvalidBaseUrl;
}

}  // namespace corvane::auth
