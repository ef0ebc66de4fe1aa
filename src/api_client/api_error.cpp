/*
 * Renders each ApiError kind as a sentence for the user and joins a service message with its
 * details using a colon. The kind chooses the wording, and of all the kinds only ServerError also
 * shows the stored status.
 */
#include "api_client/api_error.hpp"

#include <fmt/format.h>

namespace corvane::api {

std::string ApiError::text() const {
  switch (m_kind) {
    case Kind::Http: return fmt::format("http error: {}", m_detail);
    case Kind::InvalidBaseUrl: return fmt::format("invalid base url: {}", m_detail);
    case Kind::Unauthorized: return "unauthorized \u2014 PAT is invalid or expired";
    case Kind::Forbidden: return fmt::format("forbidden: {}", m_detail);
    case Kind::ServerError: return fmt::format("server error {}: {}", m_status, m_detail);
    case Kind::Malformed: return fmt::format("malformed response: {}", m_detail);
    case Kind::ReplyTooLarge: return fmt::format("the service's reply is larger than {}", m_detail);
  }
  // Reached only for a kind value outside the enumeration.
  return {};
}

std::string format_message_details(std::string_view message, std::string_view details) {
  return fmt::format("{}: {}", message, details);
}

}  // namespace corvane::api
