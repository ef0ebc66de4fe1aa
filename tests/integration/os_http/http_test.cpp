/*
 * Integration tests of async_send_http against a local test service and a peer that stalls. Each
 * request runs through send_http on an io_context of its own, so a test can wait synchronously for
 * one HttpOutcome. The cases check what goes out on the wire and which requests are refused before
 * any connection. They also check how a time limit, a stop token or a cancellation signal ends a
 * request, and cover the body limit, redirects and which headers cross origins, and TLS
 * verification including session resumption. Most cases check both the outcome and what the
 * service recorded, so a request that must never be sent is caught by the service's request count.
 */
#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "os/http.hpp"
#include "test_service/stalling_peer.hpp"
#include "test_service/test_service.hpp"

namespace corvane::os {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Scheme;
using test::StallingPeer;
using test::TestService;

namespace asio = boost::asio;

// Sends `request` and waits for its outcome on a context of its own. A stop request
// emits cancellation on that context, where the request completes, as a race does.
HttpOutcome send_http(const HttpRequest& request, std::stop_token stop = {}) {
  // The final dereference of outcome relies on run() not returning before the handler bound below
  // has stored the outcome.
  asio::io_context context;
  asio::cancellation_signal cancel;
  std::optional<HttpOutcome> outcome;
  // Binding the handler to context makes it run on this thread inside run(). The cancellation slot
  // is what the stop callback below emits into.
  async_send_http(request, asio::bind_cancellation_slot(
                               cancel.slot(), asio::bind_executor(context, [&](HttpOutcome o) { outcome = std::move(o); })));
  // The callback is registered after the send has started, so the slot is already connected when
  // emit runs. If stop was requested earlier, the callback fires here at once and the post queues
  // the emit ahead of run().
  std::stop_callback on_stop(stop, [&] {
    asio::post(context, [&] { cancel.emit(asio::cancellation_type::terminal); });
  });
  context.run();
  return std::move(*outcome);
}

// Builds a GET with a 10 s time limit, long enough that only the tests that shorten it see a
// timeout. Every other field keeps HttpRequest's defaults.
HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.time_limit = 10s;
  return request;
}

// Two requests go to one service in turn. The GET carries a query and a header value with a tab
// and raw high bytes, and the POST carries a JSON body. The service's record shows each part
// arrived byte for byte.
TEST(SendHttp, GetAndPostCarryTheirHeadersAndBody) {
  TestService service;
  service.reply("GET", "/page", {200, "hello", "text/plain"});
  service.reply("POST", "/items", {201, R"({"id":1})"});

  HttpRequest request = get(service.base_url() + "/page?x=1");
  request.headers = {{"Accept", "text/plain"}, {"X-Tab", "a\tb\xC3\xA9"}};
  auto page = send_http(request);
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "hello");

  // The same request object is reused, so headers are replaced here rather than added to.
  request = get(service.base_url() + "/items");
  request.method = HttpMethod::Post;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"name":"n"})";
  auto created = send_http(request);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, R"({"id":1})");

  // The checks below take index 0 as the GET and index 1 as the POST, the order in which they were
  // sent.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/page?x=1");
  EXPECT_EQ(requests[0].header("X-Tab"), "a\tb\xC3\xA9");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"name":"n"})");
  // A compressed reply would not be held back by the reader, so the body limit could
  // not stop the sender.
  for (const auto& sent : requests) EXPECT_FALSE(sent.has_header("Accept-Encoding")) << sent.method;
}

// Each case must fail with status 0 and a non-empty text, and the service must see nothing across
// all five cases.
TEST(SendHttp, RequestsThatAreNeverSent) {
  TestService service;
  struct Case {
    const char* what;
    std::string url;
    std::vector<HttpHeader> headers;
  };
  // The header name is built with an explicit length of 3 because a plain literal would stop at
  // the NUL.
  const Case cases[] = {
      {"file address", "file:///etc/passwd", {}},
      {"relative address", "/page", {}},
      {"no host", "http://", {}},
      {"line break in a header", service.base_url() + "/", {{"X-A", "a\r\nX-Injected: 1"}}},
      {"NUL in a header name", service.base_url() + "/", {{std::string("X\0A", 3), "v"}}},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(c.url);
    request.headers = c.headers;
    auto reply = send_http(request);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().status, 0) << c.what;
    EXPECT_FALSE(reply.error().text.empty()) << c.what;
  }
  // Counted once after the loop, so a request that slipped through in any one case fails the test.
  EXPECT_EQ(service.request_count(), 0u);
}

// The head arrives at once and the body 3 s later. With a 300 ms limit the failure still carries
// the head's status 200, and the 2 s wall-clock bound shows the client did not wait for the body.
TEST(SendHttp, TimeLimitCoversConnectionHeadAndBody) {
  TestService service;
  service.reply("GET", "/slow", Reply(200, "late", "text/plain").with_body_delay(3s));
  HttpRequest request = get(service.base_url() + "/slow");
  request.time_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto reply = send_http(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpFailure::Kind::Failed);
  EXPECT_EQ(reply.error().status, 200) << "the head had arrived";
  EXPECT_EQ(reply.error().text, "the request timed out after 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The stopper waits until the service has the request, so the stop lands while the body is
// awaited. Without the stop, the body delayed 5 s would arrive within the 10 s limit and the
// request would succeed, so the failure can only come from the stop.
TEST(SendHttp, StopRequestEndsTheWait) {
  TestService service;
  service.reply("GET", "/slow", Reply(200, "late", "text/plain").with_body_delay(5s));
  std::stop_source stop;
  HttpRequest request = get(service.base_url() + "/slow");
  std::thread stopper([&] {
    service.wait_for_requests(1, 10s);
    stop.request_stop();
  });
  auto reply = send_http(request, stop.get_token());
  // Joined before the asserts, because an ASSERT that returns early would otherwise destroy a
  // joinable thread and call std::terminate.
  stopper.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "the request was cancelled");
}

// Cancelled at once, before the client's thread has taken the request up: it fails
// as cancelled and never goes out.
TEST(SendHttp, WithdrawnBeforeItStartsIsNeverSent) {
  TestService service;
  service.reply("POST", "/items", {201, "{}"});
  service.reply("GET", "/probe", {200, "ok", "text/plain"});
  HttpRequest request = get(service.base_url() + "/items");
  request.method = HttpMethod::Post;
  request.body = "{}";

  // Same setup as send_http, except that emit is called directly before run(), so the cancellation
  // is in place before the context has run anything.
  asio::io_context context;
  asio::cancellation_signal cancel;
  std::optional<HttpOutcome> outcome;
  async_send_http(request, asio::bind_cancellation_slot(
                               cancel.slot(), asio::bind_executor(context, [&](HttpOutcome o) { outcome = std::move(o); })));
  cancel.emit(asio::cancellation_type::terminal);
  context.run();
  // A handler that never ran would leave outcome empty, so has_value is checked before the outcome
  // is read.
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text, "the request was cancelled");
  EXPECT_EQ(outcome->error().status, 0);

  // The client takes requests up in order: a withdrawn one left in its queue would go
  // out before this one.
  auto probe = send_http(get(service.base_url() + "/probe"));
  ASSERT_TRUE(probe) << probe.error().text;
  // Only the probe reached the service, so the cancelled POST neither went out nor waited in the
  // queue ahead of it.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, "/probe");
}

// Three bodies are streamed against a 64 KiB limit: exactly the limit, one byte more, and 1 GiB.
// With 65536 bytes the body is returned whole, while 65537 bytes already fails with BodyTooLarge.
TEST(SendHttp, BodyPastTheLimitIsNotRead) {
  struct Case {
    std::size_t filler;
    bool fits;
  };
  const std::size_t limit = 64 * 1024;
  const Case cases[] = {{limit, true}, {limit + 1, false}, {std::size_t{1} << 30, false}};
  for (const auto& c : cases) {
    // A fresh service per case keeps streamed_bytes counting a single reply.
    TestService service;
    service.reply("GET", "/big", Reply(200, "", "text/plain").with_streamed_filler(c.filler));
    HttpRequest request = get(service.base_url() + "/big");
    request.body_limit = limit;
    auto reply = send_http(request);
    if (c.fits) {
      ASSERT_TRUE(reply) << c.filler << ": " << reply.error().text;
      EXPECT_EQ(reply->body.size(), limit);
    } else {
      ASSERT_FALSE(reply) << c.filler;
      EXPECT_EQ(reply.error().kind, HttpFailure::Kind::BodyTooLarge) << reply.error().text;
      EXPECT_EQ(reply.error().status, 200);
      // Staying under 64 MiB shows the client stopped reading soon after the limit. In the 1 GiB
      // case a client that kept reading would have taken far more.
      EXPECT_LT(service.streamed_bytes(), std::size_t{64} << 20) << "the client went on reading";
    }
  }
}

// 401 is listed in unread_body_statuses, so the reply returns with its head and an empty body. The
// body is delayed 5 s, past the 3 s limit, so waiting for it would have ended in a timeout.
TEST(SendHttp, UnwantedBodyIsNotWaitedFor) {
  TestService service;
  service.reply("GET", "/denied", Reply(401, "late", "text/plain").with_body_delay(5s));
  HttpRequest request = get(service.base_url() + "/denied");
  request.time_limit = 3s;
  request.unread_body_statuses = {401};
  auto reply = send_http(request);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, "");
}

// Two services on separate ports form two origins. Every case sends Authorization, Cookie and
// Accept, and the checks after the loop show that the first two reach only the original service.
TEST(SendHttp, RedirectsAndTheCredentialsThatFollowThem) {
  TestService elsewhere;
  elsewhere.reply("GET", "/landing", {200, "other origin", "text/plain"});
  TestService service;
  service.reply("GET", "/same", {200, "same origin", "text/plain"});
  service.reply("GET", "/to-same", Reply(302, "", "text/plain").with_header("Location", "/same"));
  service.reply("GET", "/to-other",
                Reply(302, "", "text/plain").with_header("Location", elsewhere.base_url() + "/landing"));
  service.reply("GET", "/to-file", Reply(302, "", "text/plain").with_header("Location", "file:///etc/passwd"));
  service.reply("POST", "/form", Reply(303, "", "text/plain").with_header("Location", "/same"));
  service.reply("POST", "/moved-for-now", Reply(307, "", "text/plain").with_header("Location", "/same"));
  service.reply("POST", "/same", {200, "posted", "text/plain"});

  struct Case {
    const char* what;
    std::string path;
    HttpMethod method;
    int max_redirects;
    int status;  // 0: fails
    const char* body;
  };
  // With max_redirects 0 the 302 itself comes back. A 303 reissues the POST as a GET, so /same
  // answers its GET, while a 307 keeps the POST, so /same answers "posted". A redirect to a file
  // address fails.
  const Case cases[] = {
      {"not followed", "/to-same", HttpMethod::Get, 0, 302, ""},
      {"same origin", "/to-same", HttpMethod::Get, 5, 200, "same origin"},
      {"other origin", "/to-other", HttpMethod::Get, 5, 200, "other origin"},
      {"see other turns a POST into a GET", "/form", HttpMethod::Post, 5, 200, "same origin"},
      {"temporary redirect keeps the POST", "/moved-for-now", HttpMethod::Post, 5, 200, "posted"},
      {"to a file address", "/to-file", HttpMethod::Get, 5, 0, ""},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(service.base_url() + c.path);
    request.method = c.method;
    request.max_redirects = c.max_redirects;
    request.headers = {{"Authorization", "Bearer secret-token"}, {"Cookie", "s=1"}, {"Accept", "*/*"}};
    auto reply = send_http(request);
    if (c.status == 0) {
      EXPECT_FALSE(reply) << c.what;
      continue;
    }
    ASSERT_TRUE(reply) << c.what << ": " << reply.error().text;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->body, c.body) << c.what;
  }

  // The service keeps its credentials; the other origin never sees them.
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token") << request.target;
  }
  const auto seen_elsewhere = elsewhere.requests();
  // Only the other-origin case reaches the second service, so it sees exactly one request.
  ASSERT_EQ(seen_elsewhere.size(), 1u);
  EXPECT_FALSE(seen_elsewhere[0].has_header("Authorization"));
  EXPECT_FALSE(seen_elsewhere[0].has_header("Cookie"));
  EXPECT_EQ(seen_elsewhere[0].header("Accept"), "*/*");
}

// /loop redirects to itself with max_redirects 3. The first request plus three followed redirects
// makes four requests, and the fourth 302 can no longer be followed.
TEST(SendHttp, TooManyRedirectsFail) {
  TestService service;
  service.reply("GET", "/loop", Reply(302, "", "text/plain").with_header("Location", "/loop"));
  HttpRequest request = get(service.base_url() + "/loop");
  request.max_redirects = 3;
  auto reply = send_http(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "too many redirects");
  EXPECT_EQ(service.request_count(), 4u);
}

// The HTTPS test service presents a certificate that fails verification. With the check on, the
// request fails before reaching the service, and the error text leaves out the Authorization
// value. With the check off, the same request goes through as the service's only request.
TEST(SendHttp, SelfSignedCertificateOnlyWithoutTheCheck) {
  TestService service(Scheme::Https);
  service.reply("GET", "/", {200, "secure", "text/plain"});
  HttpRequest request = get(service.base_url() + "/");
  request.headers = {{"Authorization", "Bearer secret-token"}};

  request.verify_tls = true;
  auto refused = send_http(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_EQ(refused.error().text.find("secret-token"), std::string::npos);
  EXPECT_EQ(service.request_count(), 0u);

  request.verify_tls = false;
  auto accepted = send_http(request);
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(accepted->body, "secure");
  EXPECT_EQ(service.request_count(), 1u);
}

// A request given up before its reply's head has arrived is withdrawn at once: its
// connection is closed, so a slow host keeps none of the client's connections.
TEST(SendHttp, GivenUpBeforeTheHeadIsWithdrawnAtOnce) {
  enum class GiveUp { TimeLimit, Stop };
  struct Case {
    const char* what;
    bool https;
    const char* path;
    GiveUp how;
  };
  // Each stall is paired with a way of giving up: the 600 ms limit, or a stop about 300 ms into
  // the stall.
  const Case cases[] = {
      {"head that trickles", false, "/trickle", GiveUp::TimeLimit},
      {"endless 102 Processing", false, "/processing", GiveUp::TimeLimit},
      {"accepted and never answered", false, "/silent", GiveUp::TimeLimit},
      {"TLS handshake that stalls", true, "/", GiveUp::TimeLimit},
      {"head that trickles, stopped", false, "/trickle", GiveUp::Stop},
      {"TLS handshake that stalls, stopped", true, "/", GiveUp::Stop},
  };
  for (const auto& c : cases) {
    StallingPeer peer;
    HttpRequest request = get((c.https ? peer.https_url() : peer.base_url()) + c.path);
    request.verify_tls = false;
    std::stop_source stop;
    // In the time-limit cases this thread stays default-constructed and not joinable, which is why
    // the join below is guarded.
    std::thread stopper;
    if (c.how == GiveUp::TimeLimit) {
      request.time_limit = 600ms;
    } else {
      stopper = std::thread([&] {
        peer.wait_for_connections(1, 10s);
        std::this_thread::sleep_for(300ms);  // into the stall
        stop.request_stop();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    auto reply = send_http(request, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - started;
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().text, c.how == GiveUp::TimeLimit ? "the request timed out after 600 ms"
                                                               : "the request was cancelled")
        << c.what;
    // Both the 600 ms limit and the stop at roughly 300 ms should end the call well before 5 s.
    EXPECT_LT(took, 5s) << c.what;
    // Shows that the peer saw the connection close, not merely that the call returned.
    EXPECT_TRUE(peer.wait_for_closed(1, 5s)) << c.what << ": the client kept its connection";
  }
}

// Two stalled replies hold the two connections a host gets; a third request waits
// for one. Given up, it must never go out later, and it fails at its own time limit.
TEST(SendHttp, QueuedRequestGivenUpIsNeverSentLater) {
  StallingPeer peer;
  const auto stalled = [&] {
    HttpRequest request = get(peer.base_url() + "/trickle");
    // Each stalled call has a 2 s limit, so both later fail on their own and free their
    // connections.
    request.time_limit = 2s;
    return send_http(request);
  };
  auto first = std::async(std::launch::async, stalled);
  auto second = std::async(std::launch::async, stalled);
  // Waiting for both connections ensures the host's two connections are taken before the queued
  // request is made.
  ASSERT_TRUE(peer.wait_for_connections(2, 10s));

  HttpRequest queued = get(peer.base_url() + "/queued");
  queued.method = HttpMethod::Post;
  queued.body = "{}";
  queued.time_limit = 500ms;
  const auto started = std::chrono::steady_clock::now();
  auto late = send_http(queued);
  // 1500 ms leaves slack over the 500 ms limit yet stays under the 2 s at which a stalled request
  // frees a connection, so a pass means the limit ran out while the request was still queued.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the slow host held it past its time limit";
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "the request timed out after 500 ms");

  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  ASSERT_TRUE(peer.wait_for_closed(2, 5s)) << "the stalled connections were kept";

  // The client's queue goes in order: a withdrawn request still in it would go out
  // before this one.
  auto probe = send_http(get(peer.base_url() + "/probe"));
  ASSERT_TRUE(probe) << probe.error().text;
  EXPECT_EQ(probe->body, "ok");
  // /queued is absent from the targets, so the queued POST never went out once connections freed.
  const std::vector<std::string> expected = {"/trickle", "/trickle", "/probe"};
  EXPECT_EQ(peer.targets(), expected);
}

// TLS sessions are cached for the whole process; one made without the certificate
// check must not let a checked connection skip it.
TEST(SendHttp, CheckedConnectionNeverResumesAnUncheckedSession) {
  TestService service(Scheme::Https);
  service.reply("GET", "/", {200, "secure", "text/plain"});
  HttpRequest request = get(service.base_url() + "/");

  // Two unchecked requests come first, so a session from the first can be resumed by the second.
  // The checked request after them must still fail on the certificate, leaving the count at two.
  for (int i = 0; i < 2; ++i) {
    request.verify_tls = false;
    auto accepted = send_http(request);
    ASSERT_TRUE(accepted) << accepted.error().text;
  }

  request.verify_tls = true;
  auto refused = send_http(request);
  ASSERT_FALSE(refused) << "a self-signed certificate was accepted through a resumed session";
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_NE(refused.error().text.find("certificate"), std::string::npos) << refused.error().text;
  EXPECT_EQ(service.request_count(), 2u);
}

}  // namespace
}  // namespace corvane::os
