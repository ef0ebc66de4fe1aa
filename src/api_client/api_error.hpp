#pragma once

#include <cstdint>
#include <string>

namespace corvane::api {

// Failure of the REST client and of the requests made with it.
class ApiError {
 public:
  enum class Kind { Http, InvalidBaseUrl, Unauthorized, Forbidden, ServerError, Malformed, ReplyTooLarge };

  ApiError() = default;

  static ApiError http(std::string description) { return {Kind::Http, std::move(description), 0}; }
  static ApiError invalid_base_url(std::string text) { return {Kind::InvalidBaseUrl, std::move(text), 0}; }
  static ApiError unauthorized() { return {Kind::Unauthorized, {}, 0}; }
  static ApiError forbidden(std::string text) { return {Kind::Forbidden, std::move(text), 0}; }
  static ApiError server_error(std::uint16_t status, std::string body) {
    return {Kind::ServerError, std::move(body), status};
  }
  static ApiError malformed(std::string text) { return {Kind::Malformed, std::move(text), 0}; }
  // A reply body past the client's bound, given as "8 MiB", after a head with `status`.
  static ApiError reply_too_large(std::uint16_t status, std::string limit) {
    return {Kind::ReplyTooLarge, std::move(limit), status};
  }

  Kind kind() const { return m_kind; }
  // The carried text: the HTTP client's description, the reason, or the server error's body.
  const std::string& detail() const { return m_detail; }
  // The HTTP status of a ServerError or a ReplyTooLarge.
  std::uint16_t status() const { return m_status; }

  // "http error: {}", "invalid base url: {}", "unauthorized — PAT is invalid or expired",
  // "forbidden: {}", "server error {}: {}", "malformed response: {}",
  // "the service's reply is larger than {}".
  std::string text() const;

  bool operator==(const ApiError&) const = default;

 private:
  ApiError(Kind kind, std::string detail, std::uint16_t status)
      : m_kind(kind), m_detail(std::move(detail)), m_status(status) {}

  Kind m_kind = Kind::Http;
  std::string m_detail;
  std::uint16_t m_status = 0;
};

inline std::string api_error_text(const ApiError& error) { return error.text(); }

// "{}: {}".
std::string format_message_details(std::string_view message, std::string_view details);

}  // namespace corvane::api
