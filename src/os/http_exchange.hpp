#pragma once

// What a platform's HTTP client does for os/http.cpp: one exchange, one request and
// its reply, never following a redirect. Each backend implements start_http_exchange.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "os/http.hpp"

namespace corvane::os::detail {

struct HttpExchangeRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // an http or https address, already checked
  std::vector<HttpHeader> headers;  // already checked: no CR, LF or NUL
  std::string body;
  // The end of the whole request's time limit, and the limit itself for the text of a
  // failure: "the request timed out after {}".
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds time_limit{0};
  std::size_t body_limit = 0;
  bool verify_tls = true;
  std::vector<std::uint16_t> unread_body_statuses;
};

struct HttpExchangeReply {
  std::uint16_t status = 0;
  std::string body;
  // The reply's Location header, when it has one.
  std::optional<std::string> location;
};

using HttpExchangeOutcome = Result<HttpExchangeReply, HttpFailure>;

// Starts one exchange. `done` gets its outcome once, on the backend's thread and
// never inside this call. The returned function withdraws the exchange in any state
// (it then fails with "the request was cancelled" and is never sent later); it may be
// called from any thread, any number of times, also after the end.
std::function<void()> start_http_exchange(HttpExchangeRequest request,
                                          std::function<void(HttpExchangeOutcome)> done);

}  // namespace corvane::os::detail
