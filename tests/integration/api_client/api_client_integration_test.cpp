/*
 * Drives the API client against a local TestService over real HTTP and HTTPS, checking the request
 * it sends and how every reply is mapped to a result or an ApiError kind and text. Each test
 * starts its own service, scripts a reply per method and path, runs a client coroutine to
 * completion through run(), then reads the requests the service recorded. Cases cover status
 * mapping, the reply-size bound, time limits, redirects, URL serialisation of the base address and
 * the insecure-TLS environment switch. The fixture clears INSECURE_TLS_VARIABLE around every test,
 * because the client reads it when it is created.
 */
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api_client/api_client.hpp"
#include "test_service/test_service.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Scheme;
using test::TestService;

// Spawns the coroutine on the shared runtime executor and blocks the test thread on the future, so
// a test reads the task's value (or its rethrown exception) as if the call were synchronous.
template <class T>
T run(runtime::Task<T> task) {
  return boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future).get();
}

// Builds a client with token "tok-123" and default timing unless told otherwise; a creation
// failure is reported as a test failure together with its error text.
ApiClient client_for(const std::string& base_url, const std::string& token = "tok-123", ApiTiming timing = {}) {
  auto client = create_api_client(base_url, token, timing);
  EXPECT_TRUE(client) << client.error().text();
  return *client;
}

// A valid one-edge listing (id 9); reused as the body of non-2xx cases to show that a well-formed
// body does not rescue an error status.
const char* kOneEdge = R"({"code":0,"data":{"total":1,"edges":[{"id":9,"name":"Corvane Desktop","online":1}]}})";

class ApiClientTest : public ::testing::Test {
 protected:
  // Cleared before and after, so a value from the developer's environment or from an earlier case
  // cannot change which certificates a client accepts.
  void SetUp() override { ::unsetenv(INSECURE_TLS_VARIABLE); }
  void TearDown() override { ::unsetenv(INSECURE_TLS_VARIABLE); }
};

// The base ends in "/prefix///" yet the target is "/prefix/api/v1/edges": trailing slashes are
// dropped before the API path is joined. list_edges adds page=1 and page_size=100, and the token's
// tab and UTF-8 bytes reach the Authorization header unchanged.
TEST_F(ApiClientTest, ListEdgesSendsHeadersAndQuery) {
  TestService service;
  service.reply("GET", "/prefix/api/v1/edges", {200, kOneEdge});
  auto client = client_for(service.base_url() + "/prefix///", "with\ttab\xC3\xA9");
  auto result = run(list_edges(client));
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_EQ(result->edges.size(), 1u);
  EXPECT_EQ(result->edges[0].id, 9u);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/prefix/api/v1/edges?page=1&page_size=100");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer with\ttab\xC3\xA9");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "corvane-desktop/0.1.0");
  EXPECT_EQ(requests[0].body, "");
}

// create_edge sends name and description as compact JSON with no blanks, and the reply's
// access_key, secret_key and command become CreateEdgeData in that order.
TEST_F(ApiClientTest, CreateEdgePostsCompactJson) {
  TestService service;
  service.reply("POST", "/api/v1/edges", {200, R"({"code":0,"data":{"access_key":"ak","secret_key":"sk","command":"c"}})"});
  auto client = client_for(service.base_url());
  auto result = run(create_edge(client, {std::string(CLIENT_DISPLAY_NAME), std::string(EDGE_DESCRIPTION)}));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, (CreateEdgeData{"ak", "sk", "c"}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/edges");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[0].body, R"({"name":"Corvane Desktop","description":"menubar GUI"})");
}

// Status and body to expected text: a 401 ignores its body; a 403 takes "message" or falls back to
// "forbidden"; a non-JSON body gives "HTTP <status>"; message and details join with ": ". 299
// succeeds and 300 fails, so success ends at 299, and a 200 whose code is not 0 is still a server
// error.
TEST_F(ApiClientTest, RepliesOverTheWire) {
  struct Case {
    Reply reply;
    const char* text;  // nullptr: success
  };
  const Case cases[] = {
      {{401, "anything"}, "unauthorized \u2014 PAT is invalid or expired"},
      {{403, R"({"message":"nope"})"}, "forbidden: nope"},
      {{403, ""}, "forbidden: forbidden"},
      {{500, "<html>down</html>", "text/html"}, "server error 500: HTTP 500"},
      {{404, R"({"message":"m","details":"d"})"}, "server error 404: m: d"},
      {{300, kOneEdge}, "server error 300: HTTP 300"},
      {{299, kOneEdge}, nullptr},
      {{200, R"({"code":0,"data":null})"}, "malformed response: missing data field"},
      {{200, R"({"code":1001,"message":"","details":"d","data":null})"}, "server error 200: : d"},
  };
  // A fresh service per case, so one case's reply never answers the next.
  for (const auto& c : cases) {
    TestService service;
    service.reply("GET", "/api/v1/edges", c.reply);
    auto result = run(list_edges(client_for(service.base_url())));
    if (c.text == nullptr) {
      EXPECT_TRUE(result) << c.reply.status << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result) << c.reply.status;
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

TEST_F(ApiClientTest, ReplyBodyPastTheBoundFailsWithoutBeingRead) {
  // A body just past the bound, and one of a gigabyte that the client must stop
  // reading early, for both requests and for a success and an error status.
  const std::size_t mib = std::size_t{1} << 20;
  struct Case {
    int status;
    std::size_t filler;
    bool create;
  };
  // The first case pads the JSON with exactly MAX_REPLY_BODY_BYTES filler, so head and tail carry
  // the body just past the bound; the others stream a gigabyte.
  const Case cases[] = {
      {200, MAX_REPLY_BODY_BYTES, false},
      {200, std::size_t{1} << 30, false},
      {500, std::size_t{1} << 30, false},
      {200, std::size_t{1} << 30, true},
  };
  for (const auto& c : cases) {
    TestService service;
    const std::string head = R"({"code":0,"data":{"total":1,"edges":[{"id":9,"name":")";
    const Reply reply = Reply(c.status, head).with_streamed_filler(c.filler, R"("}]}})");
    service.reply("GET", "/api/v1/edges", reply);
    // Both routes get the same reply, so whichever request the case makes meets the oversized
    // body.
    service.reply("POST", "/api/v1/edges", reply);
    auto client = client_for(service.base_url());
    const auto failure = [&]() -> ApiError {
      if (c.create) {
        auto created = run(create_edge(client, {"n", "d"}));
        // An unexpected success becomes an Http error, so the kind check below fails with a
        // message instead of reading an error that isn't there.
        return created ? ApiError::http("unexpected success") : created.error();
      }
      auto listed = run(list_edges(client));
      return listed ? ApiError::http("unexpected success") : listed.error();
    };
    const ApiError result = failure();
    EXPECT_EQ(result.kind(), ApiError::Kind::ReplyTooLarge) << result.text();
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(result.text(), "the service's reply is larger than 8 MiB");
    // 64 MiB is far below the gigabyte on offer, so passing means the client stopped soon after
    // the 8 MiB bound instead of draining the stream.
    EXPECT_LT(service.streamed_bytes(), 64 * mib) << "the client went on reading";
  }
  // A body at the bound is read whole.
  TestService service;
  // Exactly MAX_REPLY_BODY_BYTES of filler with no JSON around it: it fails as Malformed, not
  // ReplyTooLarge, which shows a body at the bound is still accepted and parsed.
  service.reply("GET", "/api/v1/edges", Reply(200, "").with_streamed_filler(MAX_REPLY_BODY_BYTES));
  auto at_bound = run(list_edges(client_for(service.base_url())));
  ASSERT_FALSE(at_bound);
  EXPECT_EQ(at_bound.error().kind(), ApiError::Kind::Malformed) << at_bound.error().text();
}

TEST_F(ApiClientTest, UnauthorizedDoesNotWaitForTheBody) {
  TestService service;
  // The 401 body arrives after 5 s while the client's limit is 2 s; finishing in under 2 s shows
  // the client answers from the status alone instead of waiting for the body or for its own time
  // limit.
  service.reply("GET", "/api/v1/edges", Reply(401, "late", "text/plain").with_body_delay(5s));
  const auto started = std::chrono::steady_clock::now();
  auto result = run(list_edges(client_for(service.base_url(), "t", ApiTiming{2s})));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Unauthorized);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the body of a 401 is not read";
}

// A 1500 ms body delay against a 300 ms limit fails, so the limit covers reading the body and not
// only the headers; the timeout is reported as an Http error.
TEST_F(ApiClientTest, TimeLimitCoversTheBody) {
  TestService service;
  service.reply("GET", "/api/v1/edges", Reply(200, kOneEdge).with_body_delay(1500ms));
  auto result = run(list_edges(client_for(service.base_url(), "t", ApiTiming{300ms})));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Http) << result.error().text();
  EXPECT_TRUE(result.error().text().starts_with("http error: ")) << result.error().text();
}

// The service is destroyed once its port is known, so the client connects to a port the test no
// longer serves. The error text must not echo the token.
TEST_F(ApiClientTest, UnreachableServiceIsHttpError) {
  int port = 0;
  {
    TestService closed;
    port = closed.port();
  }
  auto result = run(list_edges(client_for("http://127.0.0.1:" + std::to_string(port), "secret-token")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
  EXPECT_EQ(result.error().text().find("secret-token"), std::string::npos);
}

// A base with a file scheme is refused as an Http error instead of being read.
TEST_F(ApiClientTest, OnlyHttpSchemesAreSpoken) {
  auto result = run(list_edges(client_for("file:///etc")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
}

// The reply is registered under the raw path, while the recorded target shows the space and the é
// percent-encoded by the URL parser's path rules.
TEST_F(ApiClientTest, AddressIsSentAsTheUrlParserSerialisesIt) {
  TestService service;
  service.reply("GET", "/my team/\xC3\xA9/api/v1/edges", {200, kOneEdge});
  // The settings accept this address as typed; it goes out percent-encoded.
  auto result = run(list_edges(client_for(service.base_url() + "/my team/\xC3\xA9/")));
  ASSERT_TRUE(result) << result.error().text();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/my%20team/%C3%A9/api/v1/edges?page=1&page_size=100");

  // client_for still builds a client from "not a url"; the parser's error appears only when a
  // request is made, with its text after "http error: ".
  auto unparsable = run(list_edges(client_for("not a url", "secret-token")));
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().kind(), ApiError::Kind::Http);
  EXPECT_EQ(unparsable.error().text(), "http error: relative URL without a base");
}

// The 302 is reported as a server error, and the other service receiving no request shows the
// Location was never followed with the bearer token.
TEST_F(ApiClientTest, RedirectsAreNotFollowedSoTheTokenStaysWithTheService) {
  TestService elsewhere;
  elsewhere.reply("GET", "/api/v1/edges", {200, kOneEdge});
  TestService service;
  service.reply("GET", "/api/v1/edges",
                Reply(302, "", "text/plain").with_header("Location", elsewhere.base_url() + "/api/v1/edges"));
  auto result = run(list_edges(client_for(service.base_url())));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "server error 302: HTTP 302");
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// The HTTPS service is accepted only when the switch is on. In these cases unset, "", "0" and
// "\xFF" leave it off, while "1", "false" and "yes" turn it on.
TEST_F(ApiClientTest, SelfSignedCertificateNeedsTheSwitch) {
  TestService service(Scheme::Https);
  service.reply("GET", "/api/v1/edges", {200, kOneEdge});
  struct Case {
    std::optional<const char*> value;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"\xFF", false}, {"1", true}, {"false", true}, {"yes", true},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv(INSECURE_TLS_VARIABLE, *c.value, 1);
    } else {
      ::unsetenv(INSECURE_TLS_VARIABLE);
    }
    auto client = client_for(service.base_url(), "secret-token");
    ::unsetenv(INSECURE_TLS_VARIABLE);  // read when the client was built, not per request
    auto result = run(list_edges(client));
    // Names the case in failure messages; an unset variable is shown as "<unset>".
    const std::string label = c.value ? *c.value : "<unset>";
    if (c.accepted) {
      EXPECT_TRUE(result) << label << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error().kind(), ApiError::Kind::Http) << label;
      EXPECT_EQ(result.error().text().find("secret-token"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane::api
