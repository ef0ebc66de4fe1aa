#include "api_client/api_client.hpp"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "os/os.hpp"
#include "url/url.hpp"

namespace corvane::api {

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";
constexpr std::string_view kInvalidTokenText = "invalid PAT for header: failed to parse header value";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_failure(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

// What one transfer gathers through libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  bool head_complete = false;
  long status = 0;
  bool stopped_on_401 = false;
  bool too_large = false;
  std::stop_token stop;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {  // interim 1xx heads are followed by the real one
      transfer->head_complete = true;
      transfer->status = status;
      if (status == 401) {
        // The body of a 401 is never needed; stop before reading it.
        transfer->stopped_on_401 = true;
        return 0;
      }
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > MAX_REPLY_BODY_BYTES - transfer->body.size()) {
    // Returning less than was given ends the transfer: memory stays bounded
    // whatever the service sends.
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->stop.stop_requested() ? 1 : 0;
}

std::string reply_too_large_text(std::size_t limit) {
  return fmt::format("the reply body is larger than {} MiB", limit / (1024 * 1024));
}

bool token_fits_header(std::string_view token) {
  for (unsigned char c : token) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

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
  if (envelope->code == 200 || envelope->code == 0) return require_envelope_data(std::move(envelope->data));
  // The HTTP status, not the envelope code, is what the error carries.
  std::string text = envelope->details.empty() ? envelope->message
                                               : format_message_details(envelope->message, envelope->details);
  return ApiError::server_error(reply.status, std::move(text));
}

}  // namespace

// The configured libcurl handle. One transfer at a time: the mutex keeps a copy of
// the client that is used from two threads from corrupting the handle.
struct ApiClient::Connection {
  std::mutex mutex;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;       // Authorization, Accept, User-Agent
  curl_slist* json_headers = nullptr;  // the same plus Content-Type
  ApiTiming timing;

  ~Connection() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(json_headers);
  }
};

bool insecure_tls_requested() {
  const auto value = os::get_env(INSECURE_TLS_VARIABLE);
  if (!value || value->empty() || *value == "0") return false;
  return corvane::is_valid_utf8(*value);
}

Result<ApiClient, ApiError> create_api_client(std::string_view base_url, std::string_view token, ApiTiming timing) {
  if (!token_fits_header(token)) return ApiError::invalid_base_url(std::string(kInvalidTokenText));
  global_init();

  auto connection = std::make_shared<ApiClient::Connection>();
  connection->timing = timing;
  connection->easy = curl_easy_init();
  if (connection->easy == nullptr) return ApiError::http("the HTTP client could not be initialised");

  std::string authorization = "Authorization: ";
  authorization += kBearerPrefix;
  authorization += token;
  const std::string user_agent = fmt::format("User-Agent: {}", USER_AGENT);
  for (curl_slist** list : {&connection->headers, &connection->json_headers}) {
    for (const std::string& header : {authorization, std::string("Accept: application/json"), user_agent}) {
      curl_slist* grown = curl_slist_append(*list, header.c_str());
      if (grown == nullptr) return ApiError::http("out of memory");
      *list = grown;
    }
  }
  curl_slist* grown = curl_slist_append(connection->json_headers, "Content-Type: application/json");
  if (grown == nullptr) return ApiError::http("out of memory");
  connection->json_headers = grown;
  // The header lists hold the token; wipe our own copy.
  std::fill(authorization.begin(), authorization.end(), '\0');

  CURL* easy = connection->easy;
  const bool insecure = insecure_tls_requested();
  const CURLcode setup[] = {
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timing.request_timeout.count())),
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L),
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L),
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress),
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
  };
  for (CURLcode code : setup) {
    if (code != CURLE_OK) return ApiError::http(curl_easy_strerror(code));
  }
  return ApiClient(trim_trailing_slashes(base_url), std::move(connection));
}

Result<HttpReply, ApiError> ApiClient::send_blocking(const HttpRequest& request, std::stop_token stop) const {
  // The address is sent as the URL parser serialises it, as the sign-in does: a
  // service address that the settings accept (a space or a non-ASCII letter in its
  // path, a backslash) is percent-encoded here instead of being refused by libcurl.
  auto address = url::parse(request.url);
  if (!address) return ApiError::http(std::string(address.error().text()));
  const std::string target = address->href();

  std::lock_guard lock(m_connection->mutex);
  CURL* easy = m_connection->easy;
  Transfer transfer;
  transfer.easy = easy;
  transfer.stop = std::move(stop);
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  if (request.method == Method::Post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    const std::string& body = request.json_body ? *request.json_body : std::string();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.json_body ? m_connection->json_headers : m_connection->headers);
  const CURLcode url_set = curl_easy_setopt(easy, CURLOPT_URL, target.c_str());

  CURLcode result = url_set;
  if (url_set == CURLE_OK) result = curl_easy_perform(easy);
  // The buffer lives on this stack frame only.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  if (transfer.stopped_on_401) return HttpReply{401, std::string()};
  if (transfer.too_large) {
    const auto status = static_cast<std::uint16_t>(transfer.status);
    return HttpReply{status, ApiError::server_error(status, reply_too_large_text(MAX_REPLY_BODY_BYTES))};
  }
  if (result == CURLE_OK) return HttpReply{static_cast<std::uint16_t>(transfer.status), std::move(transfer.body)};
  if (transfer.head_complete) {
    return HttpReply{static_cast<std::uint16_t>(transfer.status), ApiError::http(curl_failure(result, detail))};
  }
  return ApiError::http(curl_failure(result, detail));
}

runtime::Task<Result<HttpReply, ApiError>> ApiClient::send(HttpRequest request, std::stop_token stop) const {
  // A named callable, as runtime::blocking asks (GCC 12 and temporaries in co_await).
  auto work = [self = *this, request = std::move(request), stop = std::move(stop)] {
    return self.send_blocking(request, stop);
  };
  auto reply = co_await runtime::blocking(work);
  co_return reply;
}

std::optional<std::string> error_body_text(std::string_view body) {
  auto doc = json::Document::parse(body);
  if (!doc || !doc->check_end()) return std::nullopt;
  const auto member_text = [&](std::string_view key) -> std::string {
    const json::Node& root = doc->root();
    if (root.kind != json::Node::Kind::Object) return {};
    // Like a JSON object lookup: the last occurrence of a repeated key counts.
    std::string text;
    for (const auto& member : root.members) {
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

HttpRequest list_edges_request(const ApiClient& client) {
  return HttpRequest{Method::Get, fmt::format("{}/api/v1/edges?page=1&page_size={}", client.base_url(), EDGE_LIST_PAGE_SIZE),
                     std::nullopt};
}

HttpRequest create_edge_request(const ApiClient& client, const CreateEdgeRequest& request) {
  return HttpRequest{Method::Post, fmt::format("{}/api/v1/edges", client.base_url()), create_edge_body(request)};
}

runtime::Task<Result<ListEdgesData, ApiError>> list_edges(const ApiClient& client, std::stop_token stop) {
  HttpRequest request = list_edges_request(client);
  auto reply = co_await client.send(std::move(request), std::move(stop));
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
