#pragma once

// HTTP requests through the operating system's own client. One call sends one request
// and waits for its reply; it blocks, so inside a task run it through
// runtime::blocking, and never call it on the GTK main thread. Safe from any number
// of threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::os {

enum class HttpMethod { Get, Post };

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  // An absolute http or https address, sent as given (already percent-encoded).
  std::string url;
  // Sent as given, after the client's own; none may hold CR, LF or NUL.
  std::vector<HttpHeader> headers;
  // The body of a POST (its Content-Type goes in `headers`); ignored for a GET.
  std::string body;
  // From the start, connection and TLS handshake included, to the body's last byte.
  std::chrono::milliseconds time_limit{15'000};
  // The longest body read; a longer one fails with BodyTooLarge, its remainder unread.
  // No compression is asked for, so the reply's bytes are the body's.
  std::size_t body_limit = std::size_t{1} << 20;
  // How many redirects are followed; with 0 a redirect is the reply. A redirect to
  // another origin (scheme, host, port) goes without Authorization and Cookie
  // headers, and only to http or https addresses.
  int max_redirects = 0;
  // Off: any server certificate is accepted.
  bool verify_tls = true;
  // A reply with one of these statuses ends at its head: its body is never read.
  std::vector<std::uint16_t> unread_body_statuses;
  // A stop request ends the request at once (HttpFailure "the request was cancelled").
  std::stop_token stop;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind { Failed, BodyTooLarge };
  Kind kind = Kind::Failed;
  // The status when the reply's head had arrived, else 0.
  std::uint16_t status = 0;
  // What went wrong, for "http error: {}"-style display; never holds a header value.
  std::string text;
};

Result<HttpResponse, HttpFailure> send_http(const HttpRequest& request);

}  // namespace corvane::os
