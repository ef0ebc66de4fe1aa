/*
 * Builds the authenticated REST client and turns its replies into records or ApiError values.
 * create_api_client fixes the headers, time limit and certificate policy in a Connection that all
 * copies of the client share. send copies those headers into each HTTP request, awaits the
 * platform HTTP layer and maps its failures. decode_reply then judges the status, decodes the JSON
 * envelope and extracts its data. list_edges and create_edge chain a request builder, send and a
 * decoder, and header values holding the token are overwritten with zero bytes after each request
 * and when the Connection is destroyed.
 */
#include "api_client/api_client.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "os/http.hpp"
#include "os/os.hpp"
#include "url/base_address.hpp"
#include "url/url.hpp"

namespace corvane::api {

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";
constexpr std::string_view kInvalidTokenText = "invalid PAT for header: failed to parse header value";

// Whole mebibytes, rounded down: the 8 MiB bound gives "8 MiB".
std::string reply_limit_text(std::size_t limit) { return fmt::format("{} MiB", limit / (1024 * 1024)); }

// Only C0 control bytes other than tab, and DEL, are refused; bytes above 0x7F pass.
bool token_fits_header(std::string_view token) {
  for (unsigned char c : token) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The status is judged before the body: a 401 never looks at the body, which is left unread, while
// every other status needs the body to have been read. A 403 or a non-2xx status carries the
// service's explanation when error_body_text finds one.
template <class T>
Result<T, ApiError> decode_reply(const HttpReply& reply,
                                 Result<Envelope<T>, json::ReadError> (*decode_envelope)(std::string_view)) {
  if (reply.status == 401) return ApiError::unauthorized();
  if (!reply.body) return reply.body.error();
  const std::string& body = *reply.body;
  if (reply.status == 403) return ApiError::forbidden(error_body_text(body).value_or("forbidden"));
  if (reply.status < 200 || reply.status > 299) {
    return ApiError::server_error(reply.status, error_body_text(body).value_or(fmt::format("HTTP {}", reply.status)));
  }
  auto envelope = decode_envelope(body);
  if (!envelope) return ApiError::malformed("decode envelope: " + envelope.error().text());
  // A 2xx reply succeeds only when the envelope code is 200 or 0; otherwise the envelope's
  // message, joined with its details when they are present, becomes the error text.
  if (envelope->code == 200 || envelope->code == 0) return require_envelope_data(std::move(envelope->data));
  // The HTTP status, not the envelope code, is what the error carries.
  std::string text = envelope->details.empty() ? envelope->message
                                               : format_message_details(envelope->message, envelope->details);
  return ApiError::server_error(reply.status, std::move(text));
}

}  // namespace

// What every request of one client carries. The headers hold the token.
struct ApiClient::Connection {
  std::vector<os::HttpHeader> headers;  // Authorization, Accept, User-Agent
  ApiTiming timing;
  bool verify_tls = true;

  // Zeroes every header value, the token among them, before its memory is released with the last
  // client copy.
  ~Connection() {
    for (auto& header : headers) std::fill(header.value.begin(), header.value.end(), '\0');
  }
};

bool insecure_tls_requested() {
  const auto value = os::get_env(INSECURE_TLS_VARIABLE);
  // Unset, empty or "0" leaves the certificate check on, and so does a value that is not valid
  // UTF-8.
  if (!value || value->empty() || *value == "0") return false;
  return corvane::is_valid_utf8(*value);
}

Result<ApiClient, ApiError> create_api_client(std::string_view base_url, std::string_view token, ApiTiming timing) {
  // The error text is fixed and never includes the token itself.
  if (!token_fits_header(token)) return ApiError::invalid_base_url(std::string(kInvalidTokenText));
  auto connection = std::make_shared<ApiClient::Connection>();
  connection->timing = timing;
  connection->verify_tls = !insecure_tls_requested();
  std::string authorization(kBearerPrefix);
  authorization += token;
  connection->headers = {{"Authorization", std::move(authorization)},
                         {"Accept", "application/json"},
                         {"User-Agent", std::string(USER_AGENT)}};
  // Trailing slashes are stripped so the request builders can append "/api/..." without producing
  // a double slash.
  return ApiClient(std::string(url::without_trailing_slashes(base_url)), std::move(connection));
}

runtime::Task<Result<HttpReply, ApiError>> ApiClient::send(HttpRequest request) const {
  // The address is sent as the URL parser serialises it, as the sign-in does: a
  // service address that the settings accept (a space or a non-ASCII letter in its
  // path, a backslash) is percent-encoded here instead of being refused.
  auto address = url::parse(request.url);
  if (!address) co_return ApiError::http(std::string(address.error().text()));

  os::HttpRequest http;
  http.method = request.method == Method::Post ? os::HttpMethod::Post : os::HttpMethod::Get;
  http.url = address->href();
  // Each request gets its own copy of the headers, so that copy can be zeroed after the reply
  // without touching the shared Connection.
  http.headers = m_connection->headers;
  if (request.json_body) http.headers.push_back({"Content-Type", "application/json"});
  // Only a POST sends a body; a POST without json_body sends an empty one.
  if (request.method == Method::Post) http.body = request.json_body.value_or(std::string());
  http.time_limit = m_connection->timing.request_timeout;
  http.body_limit = MAX_REPLY_BODY_BYTES;
  // A redirect is the reply: the token never follows it to another address.
  http.max_redirects = 0;
  http.verify_tls = m_connection->verify_tls;
  // The body of a 401 is never needed.
  http.unread_body_statuses = {401};

  auto reply = co_await os::async_send_http(http, boost::asio::use_awaitable);
  for (auto& header : http.headers) std::fill(header.value.begin(), header.value.end(), '\0');
  // A failure after the head arrived (nonzero status) still becomes an HttpReply, with its body
  // slot holding the error, so the decoder can judge the status first. Only a failure before any
  // status is returned as a plain Http error.
  if (reply) co_return HttpReply{reply->status, std::move(reply->body)};
  const os::HttpFailure& failure = reply.error();
  if (failure.kind == os::HttpFailure::Kind::BodyTooLarge) {
    co_return HttpReply{failure.status, ApiError::reply_too_large(failure.status, reply_limit_text(MAX_REPLY_BODY_BYTES))};
  }
  if (failure.status != 0) co_return HttpReply{failure.status, ApiError::http(failure.text)};
  co_return ApiError::http(failure.text);
}

std::optional<std::string> error_body_text(std::string_view body) {
  auto doc = json::Document::parse(body);
  // A body that fails to parse, or that check_end rejects, yields nothing.
  if (!doc || !doc->check_end()) return std::nullopt;
  const auto member_text = [&](std::string_view key) -> std::string {
    const json::Node& root = doc->root();
    if (root.kind != json::Node::Kind::Object) return {};
    // Like a JSON object lookup: the last occurrence of a repeated key counts.
    std::string text;
    for (const auto& member : root.members) {
      // A missing key, or a value that is not a string, counts as empty text;
      // {"message":"bad","details":"x"} gives "bad: x".
      if (member.key == key) text = member.value.kind == json::Node::Kind::String ? member.value.text : "";
    }
    return text;
  };
  const std::string message = member_text("message");
  const std::string details = member_text("details");
  if (!message.empty() && !details.empty()) return format_message_details(message, details);
  if (!message.empty()) return message;
  if (!details.empty()) return details;
  return std::nullopt;
}

Result<ListEdgesData, ApiError> decode_list_edges_response(const HttpReply& reply) {
  return decode_reply<ListEdgesData>(reply, decode_list_edges_envelope);
}

Result<CreateEdgeData, ApiError> decode_create_edge_response(const HttpReply& reply) {
  return decode_reply<CreateEdgeData>(reply, decode_create_edge_envelope);
}

// Only the first page is requested.
HttpRequest list_edges_request(const ApiClient& client) {
  return HttpRequest{Method::Get, fmt::format("{}/api/v1/edges?page=1&page_size={}", client.base_url(), EDGE_LIST_PAGE_SIZE),
                     std::nullopt};
}

HttpRequest create_edge_request(const ApiClient& client, const CreateEdgeRequest& request) {
  return HttpRequest{Method::Post, fmt::format("{}/api/v1/edges", client.base_url()), create_edge_body(request)};
}

runtime::Task<Result<ListEdgesData, ApiError>> list_edges(const ApiClient& client) {
  HttpRequest request = list_edges_request(client);
  auto reply = co_await client.send(std::move(request));
  // A failure with no reply ends the task with its ApiError; any reply, whatever its status, goes
  // to the decoder.
  if (!reply) co_return reply.error();
  co_return decode_list_edges_response(*reply);
}

runtime::Task<Result<CreateEdgeData, ApiError>> create_edge(const ApiClient& client, CreateEdgeRequest request) {
  HttpRequest http_request = create_edge_request(client, request);
  auto reply = co_await client.send(std::move(http_request));
  if (!reply) co_return reply.error();
  co_return decode_create_edge_response(*reply);
}

}  // namespace corvane::api
