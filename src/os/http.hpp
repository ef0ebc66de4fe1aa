#pragma once

// HTTP requests through the operating system's own client, as an Asio asynchronous
// operation: no thread waits on a request. The platform's client completes it on a
// thread of its own, and the outcome is handed to the caller's executor:
//
//     auto reply = co_await os::async_send_http(std::move(request), asio::use_awaitable);
//
// Cancellation (a race lost, or a signal bound to the token) withdraws the request
// in whatever state it is; it then completes with "the request was cancelled". Emit
// cancellation on the executor the operation completes on (a race does).
// Redirects are followed here, by rules of our own that every backend shares; a
// backend does one exchange at a time (os/http_exchange.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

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
  // From the start, connection and TLS handshake included, to the body's last byte,
  // across every redirect.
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

using HttpOutcome = Result<HttpResponse, HttpFailure>;

namespace detail {

// One request with its redirects, from its start to its outcome.
class HttpCall {
 public:
  virtual ~HttpCall() = default;
  // Starts the request; `done` gets its outcome once: on the client's thread, or
  // inside this call when the request is refused before it goes out.
  virtual void start(std::function<void(HttpOutcome)> done) = 0;
  // Withdraws the request wherever it is; from any thread, also after its end.
  virtual void withdraw() = 0;
};

std::shared_ptr<HttpCall> make_http_call(HttpRequest request);

}  // namespace detail

// Sends `request`; completes with `void(HttpOutcome)`.
template <class CompletionToken>
auto async_send_http(HttpRequest request, CompletionToken&& token) {
  namespace asio = boost::asio;
  return asio::async_initiate<CompletionToken, void(HttpOutcome)>(
      [](auto handler, HttpRequest request) {
        using Handler = decltype(handler);
        auto call = detail::make_http_call(std::move(request));
        // The outcome goes to the handler's own executor, which is kept busy until it
        // does; the slot is let go there, where cancellation is emitted too.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([call](asio::cancellation_type) { call->withdraw(); });
        auto held = std::make_shared<Handler>(std::move(handler));
        call->start([held, work](HttpOutcome outcome) {
          asio::post(work, [held, outcome = std::move(outcome)]() mutable {
            asio::get_associated_cancellation_slot(*held).clear();
            std::move (*held)(std::move(outcome));
          });
        });
      },
      token, std::move(request));
}

}  // namespace corvane::os
