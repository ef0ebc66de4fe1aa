#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/api_error.hpp"
#include "api_client/records.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace corvane::api {

inline constexpr std::string_view USER_AGENT = "corvane-desktop/0.1.0";
inline constexpr std::chrono::milliseconds API_TIMEOUT{15'000};
inline constexpr const char* INSECURE_TLS_VARIABLE = "CORVANE_INSECURE_TLS";
// The longest reply body the client reads; a longer one fails the request, its
// remainder never read.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = std::size_t{8} * 1024 * 1024;

struct ApiTiming {
  // From the start of the request, connection and TLS handshake included, to the
  // last byte of the body.
  std::chrono::milliseconds request_timeout = API_TIMEOUT;
};

// A reply whose head arrived. The body is the error when reading it failed after
// the head, and empty (unread) for 401.
struct HttpReply {
  std::uint16_t status = 0;
  Result<std::string, ApiError> body{std::string()};
};

enum class Method { Get, Post };

struct HttpRequest {
  Method method = Method::Get;
  std::string url;                     // the full URL, query included
  std::optional<std::string> json_body;  // sent with Content-Type: application/json
};

// The REST client of one base URL and one token. Cheap to copy; copies share the
// connection. Configured once at creation and never changed.
class ApiClient {
 public:
  // The base URL without trailing slashes.
  const std::string& base_url() const { return m_base_url; }

  // Sends one request; no thread waits for the reply. A task that gives the request
  // up (a lost race) withdraws it, wherever it is.
  runtime::Task<Result<HttpReply, ApiError>> send(HttpRequest request) const;

  struct Connection;

 private:
  friend Result<ApiClient, ApiError> create_api_client(std::string_view, std::string_view, ApiTiming);
  ApiClient(std::string base_url, std::shared_ptr<Connection> connection)
      : m_base_url(std::move(base_url)), m_connection(std::move(connection)) {}

  std::string m_base_url;
  std::shared_ptr<Connection> m_connection;
};

// Builds the client: the token's Authorization header (a control byte other than
// tab fails with InvalidBaseUrl), Accept and User-Agent headers, the time limit,
// and the certificate policy that CORVANE_INSECURE_TLS sets right now.
Result<ApiClient, ApiError> create_api_client(std::string_view base_url, std::string_view token,
                                              ApiTiming timing = {});

// Whether CORVANE_INSECURE_TLS turns the certificate check off: set, valid UTF-8,
// and neither empty nor "0".
bool insecure_tls_requested();

// The payload or Malformed "missing data field".
template <class T>
Result<T, ApiError> require_envelope_data(std::optional<T> data) {
  if (!data) return ApiError::malformed("missing data field");
  return std::move(*data);
}

// The service's explanation inside an error body: "message: details", either one
// alone, or none.
std::optional<std::string> error_body_text(std::string_view body);

// Turns a reply into the payload of the expected record or into an ApiError.
Result<ListEdgesData, ApiError> decode_list_edges_response(const HttpReply& reply);
Result<CreateEdgeData, ApiError> decode_create_edge_response(const HttpReply& reply);

// The request list_edges sends: GET {base}/api/v1/edges?page=1&page_size=100.
HttpRequest list_edges_request(const ApiClient& client);
// The request create_edge sends: POST {base}/api/v1/edges with the compact JSON body.
HttpRequest create_edge_request(const ApiClient& client, const CreateEdgeRequest& request);

runtime::Task<Result<ListEdgesData, ApiError>> list_edges(const ApiClient& client);
runtime::Task<Result<CreateEdgeData, ApiError>> create_edge(const ApiClient& client, CreateEdgeRequest request);

}  // namespace corvane::api
