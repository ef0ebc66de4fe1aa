/*
 * Tests the redirect handling of async_send_http by defining detail::start_http_exchange here as a
 * scripted backend. Each exchange the client starts is recorded in sent and answered from the
 * front of replies, or with a 200 once the script runs out. The fixture points the file-level
 * backend pointer at its own ScriptedBackend for the test's lifetime. Its send runs the io_context
 * until the completion handler has stored the outcome. Tests then inspect the recorded exchanges
 * for the headers kept after a redirect, method and body changes, where following stops, the
 * shared deadline, and requests refused before any exchange.
 */
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "os/http.hpp"
#include "os/http_exchange.hpp"

namespace corvane::os {

namespace {

// The backend's part, scripted: each exchange is recorded and answered from the
// script, on a context the test runs.
struct ScriptedBackend {
  // Both the posted replies and the client's completion handler run on this context, so run() in
  // send returns only when the chain has no work left.
  boost::asio::io_context context;
  std::deque<detail::HttpExchangeOutcome> replies;
  std::vector<detail::HttpExchangeRequest> sent;
};

// Non-owning; it is set only while a RedirectTest exists, and start_http_exchange dereferences it
// without a check.
ScriptedBackend* backend = nullptr;

}  // namespace

namespace detail {

// Stores the request before answering, so tests see every exchange the client asked for, in order.
// The reply is posted rather than delivered inside this call, so completion always happens from
// context.run(). The returned callable does nothing.
std::function<void()> start_http_exchange(HttpExchangeRequest request, std::function<void(HttpExchangeOutcome)> done) {
  backend->sent.push_back(request);
  // An empty script answers 200 with body "end" and no location, which ends any chain of
  // redirects.
  HttpExchangeOutcome reply = backend->replies.empty() ? HttpExchangeOutcome(HttpExchangeReply{200, "end", {}})
                                                       : std::move(backend->replies.front());
  if (!backend->replies.empty()) backend->replies.pop_front();
  boost::asio::post(backend->context, [done = std::move(done), reply = std::move(reply)] { done(reply); });
  return [] {};
}

}  // namespace detail

namespace {

// A redirect with an empty body and the given Location; cases that need no Location build the
// reply with std::nullopt directly.
detail::HttpExchangeReply redirect(std::uint16_t status, std::string location) {
  return detail::HttpExchangeReply{status, "", std::move(location)};
}

class RedirectTest : public ::testing::Test {
 protected:
  RedirectTest() { backend = &m_backend; }
  ~RedirectTest() override { backend = nullptr; }

  HttpOutcome send(HttpRequest request) {
    std::optional<HttpOutcome> outcome;
    async_send_http(std::move(request),
                    boost::asio::bind_executor(m_backend.context, [&](HttpOutcome o) { outcome = std::move(o); }));
    // run() returns once no work is left.
    m_backend.context.run();
    // restart() must follow each run() so that a later send in the same test can run the context
    // again.
    m_backend.context.restart();
    // Dereferenced without a check, relying on the completion having run inside run().
    return std::move(*outcome);
  }

  // Exact, case-sensitive name match.
  static bool has_header(const detail::HttpExchangeRequest& sent, const std::string& name) {
    for (const auto& header : sent.headers) {
      if (header.name == name) return true;
    }
    return false;
  }

  ScriptedBackend m_backend;
};

// Two credential headers and one neutral one, so tests can tell credentials being stripped from
// headers being dropped in general.
HttpRequest with_credentials(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.max_redirects = 5;
  request.headers = {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}, {"Accept", "*/*"}};
  return request;
}

// The origin is scheme, host and port as the URL parser serialises them: spellings of
// one origin keep the credentials, and any other origin loses them.
TEST_F(RedirectTest, CredentialsStayWithTheirOrigin) {
  struct Case {
    const char* from;
    const char* location;
    bool kept;
  };
  // Case in scheme and host and an explicit default port do not change the origin, and a relative
  // Location resolves against the request URL. A trailing dot on the host, a scheme change,
  // another port or a subdomain each count as another origin.
  const Case cases[] = {
      {"https://example.com/a", "/b", true},
      {"https://example.com/a", "https://EXAMPLE.com:443/b", true},
      {"http://example.com/a", "HTTP://example.com:80/b", true},
      {"https://example.com/a", "//example.com./b", false},
      {"https://example.com/a", "http://example.com/b", false},
      {"https://example.com/a", "https://example.com:8443/b", false},
      {"https://example.com/a", "https://api.example.com/b", false},
  };
  for (const auto& c : cases) {
    m_backend.sent.clear();
    m_backend.replies = {redirect(302, c.location)};
    auto reply = send(with_credentials(c.from));
    ASSERT_TRUE(reply) << c.location << ": " << reply.error().text;
    // The original exchange and the one redirect; the script then runs out and the default 200
    // ends the chain.
    ASSERT_EQ(m_backend.sent.size(), 2u) << c.location;
    EXPECT_EQ(has_header(m_backend.sent[1], "Authorization"), c.kept) << c.location;
    EXPECT_EQ(has_header(m_backend.sent[1], "Cookie"), c.kept) << c.location;
    EXPECT_TRUE(has_header(m_backend.sent[1], "Accept")) << c.location;
  }
}

// Once dropped, credentials do not come back on a way back to their origin.
TEST_F(RedirectTest, ALeftOriginIsLeftForGood) {
  m_backend.replies = {redirect(302, "https://other.example/x"), redirect(302, "https://example.com/back")};
  auto reply = send(with_credentials("https://example.com/a"));
  ASSERT_TRUE(reply);
  // The original exchange, the hop away and the hop back.
  ASSERT_EQ(m_backend.sent.size(), 3u);
  EXPECT_EQ(m_backend.sent[2].url, "https://example.com/back");
  EXPECT_FALSE(has_header(m_backend.sent[2], "Authorization"));
}

TEST_F(RedirectTest, MethodAfterARedirect) {
  struct Case {
    std::uint16_t status;
    HttpMethod method;
    HttpMethod then;
  };
  // 301 and 302 turn a POST into a GET as 303 does, while 307 and 308 keep method and body; a GET
  // under 303 stays a GET.
  const Case cases[] = {
      {301, HttpMethod::Post, HttpMethod::Get}, {302, HttpMethod::Post, HttpMethod::Get},
      {303, HttpMethod::Post, HttpMethod::Get}, {307, HttpMethod::Post, HttpMethod::Post},
      {308, HttpMethod::Post, HttpMethod::Post}, {303, HttpMethod::Get, HttpMethod::Get},
  };
  for (const auto& c : cases) {
    m_backend.sent.clear();
    m_backend.replies = {redirect(c.status, "/next")};
    HttpRequest request = with_credentials("https://example.com/a");
    request.method = c.method;
    request.body = "{}";
    request.headers.push_back({"Content-Type", "application/json"});
    ASSERT_TRUE(send(request)) << c.status;
    ASSERT_EQ(m_backend.sent.size(), 2u);
    const auto& next = m_backend.sent[1];
    EXPECT_EQ(next.method, c.then) << c.status;
    EXPECT_EQ(next.url, "https://example.com/next");
    // When the method changes to GET, the body and Content-Type are dropped with it.
    if (c.then == HttpMethod::Post) {
      EXPECT_EQ(next.body, "{}") << c.status;
      EXPECT_TRUE(has_header(next, "Content-Type")) << c.status;
    } else {
      EXPECT_EQ(next.body, "") << c.status;
      EXPECT_FALSE(has_header(next, "Content-Type")) << c.status;
    }
  }
}

TEST_F(RedirectTest, RedirectsThatEndTheRequest) {
  struct Case {
    const char* what;
    int max_redirects;
    std::vector<detail::HttpExchangeOutcome> replies;
    std::uint16_t status;  // of the reply, or of the failure
    const char* failure;   // nullptr: a reply
  };
  // With max_redirects 0, or with no Location, the 302 comes back as an ordinary reply. A target
  // that is not http or https, or a second redirect under a limit of 1, becomes a failure that
  // still carries the 302.
  const Case cases[] = {
      {"not followed", 0, {redirect(302, "/b")}, 302, nullptr},
      {"no target", 5, {detail::HttpExchangeReply{302, "", std::nullopt}}, 302, nullptr},
      {"to a file address", 5, {redirect(302, "file:///etc/passwd")}, 302,
       "a redirect to an address that is not http or https"},
      {"past the limit", 1, {redirect(302, "/b"), redirect(302, "/c")}, 302, "too many redirects"},
  };
  for (const auto& c : cases) {
    m_backend.sent.clear();
    m_backend.replies.assign(c.replies.begin(), c.replies.end());
    HttpRequest request = with_credentials("https://example.com/a");
    request.max_redirects = c.max_redirects;
    auto reply = send(request);
    if (c.failure == nullptr) {
      ASSERT_TRUE(reply) << c.what;
      EXPECT_EQ(reply->status, c.status) << c.what;
    } else {
      ASSERT_FALSE(reply) << c.what;
      EXPECT_EQ(reply.error().text, c.failure) << c.what;
      EXPECT_EQ(reply.error().status, c.status) << c.what;
    }
  }
}

// What the backend is handed: the request's own limits, the time limit as one end for
// the whole way, and redirects asked for by their head alone.
TEST_F(RedirectTest, EveryExchangeSharesOneDeadline) {
  m_backend.replies = {redirect(302, "/b")};
  HttpRequest request = with_credentials("https://example.com/a");
  request.unread_body_statuses = {401};
  ASSERT_TRUE(send(request));
  ASSERT_EQ(m_backend.sent.size(), 2u);
  // The deadline is fixed once and handed to every exchange, so following redirects cannot extend
  // the time limit.
  EXPECT_EQ(m_backend.sent[0].deadline, m_backend.sent[1].deadline);
  const auto& unread = m_backend.sent[0].unread_body_statuses;
  // The request's own 401 is merged with every redirect status, so redirect replies are taken by
  // their head alone.
  for (std::uint16_t status : {401, 301, 302, 303, 307, 308}) {
    EXPECT_NE(std::find(unread.begin(), unread.end(), status), unread.end()) << status;
  }
}

TEST_F(RedirectTest, RequestsRefusedBeforeAnyExchange) {
  struct Case {
    const char* url;
    std::vector<HttpHeader> headers;
    const char* failure;
  };
  // A bad scheme, an unparsable URL, a header value with CR LF and an empty header name each fail
  // validation; the empty name gets the line-break message too.
  const Case cases[] = {
      {"file:///etc/passwd", {}, "the address is not an http or https URL"},
      {"not a url", {}, "the address is not an http or https URL"},
      {"https://example.com/", {{"X-Evil", "a\r\nInjected: 1"}}, "a request header holds a line break or a NUL byte"},
      {"https://example.com/", {{"", "v"}}, "a request header holds a line break or a NUL byte"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.headers = c.headers;
    auto reply = send(request);
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().text, c.failure) << c.url;
  }
  // Checked after the loop: no case reached the backend at all.
  EXPECT_TRUE(m_backend.sent.empty());
}

}  // namespace
}  // namespace corvane::os
