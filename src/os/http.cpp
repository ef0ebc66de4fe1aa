// The parts of HTTP that are the same on every platform: the checks of a request, and
// the redirects, followed one exchange at a time with the origin rules below.

#include "os/http.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "os/http_exchange.hpp"
#include "url/url.hpp"

namespace corvane::os {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCancelledText = "the request was cancelled";

HttpFailure failed(std::uint16_t status, std::string text) {
  return HttpFailure{HttpFailure::Kind::Failed, status, std::move(text)};
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_web_address(const url::Url& address) {
  return (address.scheme() == "http" || address.scheme() == "https") && !address.host().empty();
}

bool header_fits(const HttpHeader& header) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !header.name.empty() && std::none_of(header.name.begin(), header.name.end(), bad) &&
         std::none_of(header.value.begin(), header.value.end(), bad);
}

bool named(const HttpHeader& header, std::string_view name) {
  return std::equal(header.name.begin(), header.name.end(), name.begin(), name.end(),
                    [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

class RedirectingCall final : public detail::HttpCall, public std::enable_shared_from_this<RedirectingCall> {
 public:
  explicit RedirectingCall(HttpRequest request) : m_request(std::move(request)) {}

  void start(std::function<void(HttpOutcome)> done) override {
    m_done = std::move(done);
    m_deadline = Clock::now() + m_request.time_limit;
    auto address = url::parse(m_request.url);
    if (!address || !is_web_address(*address)) return finish(failed(0, "the address is not an http or https URL"));
    if (!std::all_of(m_request.headers.begin(), m_request.headers.end(), header_fits)) {
      return finish(failed(0, "a request header holds a line break or a NUL byte"));
    }
    m_origin = address->origin();
    m_exchange.method = m_request.method;
    m_exchange.url = m_request.url;
    m_exchange.headers = m_request.headers;
    if (m_request.method == HttpMethod::Post) m_exchange.body = m_request.body;
    m_exchange.deadline = m_deadline;
    m_exchange.time_limit = m_request.time_limit;
    m_exchange.body_limit = m_request.body_limit;
    m_exchange.verify_tls = m_request.verify_tls;
    m_exchange.unread_body_statuses = m_request.unread_body_statuses;
    // A redirect to follow is never read: only its head counts.
    if (m_request.max_redirects > 0) {
      for (std::uint16_t status : {301, 302, 303, 307, 308}) m_exchange.unread_body_statuses.push_back(status);
    }
    send();
  }

  void withdraw() override {
    std::function<void()> withdraw_exchange;
    {
      std::lock_guard lock(m_mutex);
      m_withdrawn = true;
      withdraw_exchange = m_withdraw_exchange;
    }
    if (withdraw_exchange) withdraw_exchange();
  }

 private:
  void send() {
    std::unique_lock lock(m_mutex);
    if (m_withdrawn) {
      // Withdrawn before this exchange: it never goes out.
      m_withdraw_exchange = nullptr;
      lock.unlock();
      return finish(failed(0, kCancelledText));
    }
    // The backend never calls back inside this call, so the lock is not taken twice.
    m_withdraw_exchange = detail::start_http_exchange(
        m_exchange, [self = shared_from_this()](detail::HttpExchangeOutcome outcome) { self->on_reply(std::move(outcome)); });
  }

  // On the backend's thread.
  void on_reply(detail::HttpExchangeOutcome outcome) {
    if (!outcome) return finish(outcome.error());
    detail::HttpExchangeReply& reply = *outcome;
    if (m_request.max_redirects <= 0 || !is_redirect(reply.status) || !reply.location) {
      return finish(HttpResponse{reply.status, std::move(reply.body)});
    }
    if (m_redirects >= m_request.max_redirects) return finish(failed(reply.status, "too many redirects"));
    auto current = url::parse(m_exchange.url);
    std::optional<url::Url> next;
    if (current) {
      if (auto parsed = url::parse(*reply.location, *current)) next = std::move(*parsed);
    }
    if (!next || !is_web_address(*next)) {
      return finish(failed(reply.status, "a redirect to an address that is not http or https"));
    }
    ++m_redirects;
    // Credentials are for the origin they were given to: once a redirect has left it,
    // they stay behind for the rest of the way, also on a way back.
    if (next->origin() != m_origin) {
      std::erase_if(m_exchange.headers,
                    [](const HttpHeader& header) { return named(header, "Authorization") || named(header, "Cookie"); });
    }
    // As browsers do: 303 always, and 301 and 302 after a POST, continue with a GET.
    if (reply.status == 303 || ((reply.status == 301 || reply.status == 302) && m_exchange.method == HttpMethod::Post)) {
      std::erase_if(m_exchange.headers, [](const HttpHeader& header) { return named(header, "Content-Type"); });
      m_exchange.method = HttpMethod::Get;
      m_exchange.body.clear();
    }
    m_exchange.url = next->href();
    send();
  }

  void finish(HttpOutcome outcome) {
    std::function<void(HttpOutcome)> done = std::move(m_done);
    if (done) done(std::move(outcome));
  }

  HttpRequest m_request;
  detail::HttpExchangeRequest m_exchange;
  std::string m_origin;
  Clock::time_point m_deadline;
  std::function<void(HttpOutcome)> m_done;
  int m_redirects = 0;

  std::mutex m_mutex;
  bool m_withdrawn = false;
  std::function<void()> m_withdraw_exchange;
};

}  // namespace

namespace detail {

std::shared_ptr<HttpCall> make_http_call(HttpRequest request) {
  return std::make_shared<RedirectingCall>(std::move(request));
}

}  // namespace detail
}  // namespace corvane::os
