// The sign-in exchange over real HTTP on the loopback interface: the callback server
// with the requests a browser would make, and discovery against a local service.

#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/dashboard_discovery.hpp"
#include "auth/result_pages.hpp"
#include "auth/sign_in_session.hpp"
#include "runtime/runtime.hpp"
#include "test_support/temp_env.hpp"
#include "test_service/test_service.hpp"
#include "url/url.hpp"

namespace corvane::auth {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The answer split at the first blank line: status is the three digits after "HTTP/1.1 ", head is
// the status line and headers without the blank line, and body is everything after it.
struct RawResponse {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `request` exactly as given and reads the answer until the server closes.
// Nothing when the port refuses the connection or the answer is no HTTP response.
std::optional<RawResponse> raw_exchange(std::uint16_t port, const std::string& request) {
  // A fresh io_context per call: the synchronous connect, write and read below run on the calling
  // thread and need no running loop.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // Connecting with an error code rather than exceptions turns a refused port into nullopt, which
  // the tests that expect a closed port rely on.
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return std::nullopt;
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return std::nullopt;
  std::string data;
  // Reads until the peer closes the connection; ec is not checked here, so an end-of-file still
  // leaves the bytes already read for parsing.
  asio::read(socket, asio::dynamic_buffer(data), ec);
  const auto split = data.find("\r\n\r\n");
  // Twelve bytes is the least that holds "HTTP/1.1 " and a three-digit code; without a blank line
  // there is no complete head to split.
  if (split == std::string::npos || data.size() < 12) return std::nullopt;
  RawResponse response;
  // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
  response.status = std::stoi(data.substr(9, 3));
  response.head = data.substr(0, split);
  // The +4 skips the CRLF CRLF that ends the head.
  response.body = data.substr(split + 4);
  return response;
}

// One request with the target exactly as given, so it reaches the server unchanged.
std::optional<RawResponse> raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       const std::string& more_headers = "") {
  // Each string in more_headers must end with CRLF; Connection: close makes the server end the
  // connection after answering, which is what lets raw_exchange's read-to-end return.
  return raw_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\n" + more_headers + "Connection: close\r\n\r\n");
}

// True when a connection to the loopback port fails, which the tests use to show that a session's
// listener has gone.
bool port_refuses(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return static_cast<bool>(ec);
}

// Waits as the sign-in does and, for a token, tells the browser that it was stored.
runtime::Task<CallbackOutcome> await_and_store(SignInSession session, SignInTiming timing) {
  // An error outcome is returned as it is; no browser page is chosen here for it.
  auto outcome = co_await await_sign_in_outcome(std::move(session), timing);
  if (!outcome) co_return outcome.error();
  // The browser's request is held open until this answer, so a test's HTTP client only receives
  // the signed-in page once this line runs.
  outcome->reply.answer(BrowserPage::SignedIn);
  // Only the token becomes the CallbackOutcome's value; the reply has been answered and is not
  // passed on.
  co_return std::move(outcome->token);
}

// Runs the wait on a strand of the runtime's executor and hands back a future, so the test thread
// can keep sending requests while the session waits and then block on the result with a timeout.
std::future<CallbackOutcome> await_in_task(SignInSession session, SignInTiming timing = {}) {
  return asio::co_spawn(asio::make_strand(runtime::executor()), await_and_store(std::move(session), timing),
                        asio::use_future);
}

// Returns the last value given for key in the URL's query, as form_urlencoded_parse yields it;
// "?state=a&state=b" gives "b", and a URL or query that does not parse, or a missing key, gives an
// empty string.
std::string query_value(const std::string& address, const std::string& key) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->query()) return {};
  std::string found;
  for (const auto& [name, value] : url::form_urlencoded_parse(*parsed->query())) {
    if (name == key) found = value;
  }
  return found;
}

// Starts a session with the default sign-in path and no name, throwing the error's text when the
// start fails so tests can use the session directly.
SignInSession start(std::string_view base = "https://corvane.example") {
  auto session = start_sign_in_session(base, DEFAULT_SIGN_IN_PATH, std::nullopt);
  if (!session) throw std::runtime_error(session.error().text());
  return std::move(*session);
}

// Each case gives a base, a sign-in path and a name and the exact address expected: the path
// joined onto the base's path, the base's query dropped, its fragment moved after the four keys,
// and the callback naming the session's own loopback port.
TEST(SignInSession, AddressCarriesTheCallbackAndTheFourKeys) {
  struct Case {
    const char* base;
    const char* sign_in_path;
    std::optional<std::string_view> name;
    const char* before_query;  // scheme, host and path of the sign-in address
    // The name as form-encoded in the query: a space becomes '+', '&' becomes %26, and '*', '-',
    // '.' and '_' stay as they are.
    const char* name_encoded;
    // The base's fragment, expected after the query, or empty when the base has none.
    const char* fragment;
  };
  // Case two shows the base's query dropped and fragment kept; case three shows trailing slashes
  // on the base collapsing so "a//" plus "cli-auth" gives "/a/cli-auth"; case four shows an empty
  // path giving "/"; case five shows a space in the path percent-encoded.
  const Case cases[] = {
      {"https://corvane.example", "/dashboard/cli-auth", std::nullopt, "https://corvane.example/dashboard/cli-auth",
       "Corvane+Desktop", ""},
      {"https://corvane.example/prefix/?drop=me#keep", "/dashboard/cli-auth", std::nullopt,
       "https://corvane.example/prefix/dashboard/cli-auth", "Corvane+Desktop", "#keep"},
      {"https://corvane.example/a//", "cli-auth", "Zo\xC3\xAB & co", "https://corvane.example/a/cli-auth",
       "Zo%C3%AB+%26+co", ""},
      {"http://10.0.0.2:8080", "", "x*y-z._", "http://10.0.0.2:8080/", "x*y-z._", ""},
      {"https://corvane.example", "/static/cli auth", std::nullopt, "https://corvane.example/static/cli%20auth",
       "Corvane+Desktop", ""},
  };
  for (const Case& c : cases) {
    auto session = start_sign_in_session(c.base, c.sign_in_path, c.name);
    ASSERT_TRUE(session) << c.base << ": " << session.error().text();
    // The state is random, so it is read back from the address and checked only for its length and
    // alphabet before being put into the expected string.
    const std::string state = query_value(session->url, "state");
    EXPECT_EQ(state.size(), STATE_LENGTH);
    EXPECT_EQ(state.find_first_not_of(STATE_ALPHABET), std::string::npos) << state;
    // The callback value is the percent-encoded loopback callback address with the session's port,
    // and the keys come in the order callback, state, name, mode.
    const std::string expected = std::string(c.before_query) + "?callback=http%3A%2F%2F127.0.0.1%3A" +
                                 std::to_string(session->port()) + "%2Fcallback&state=" + state +
                                 "&name=" + c.name_encoded + "&mode=callback" + c.fragment;
    EXPECT_EQ(session->url, expected) << c.base;
    EXPECT_GT(session->port(), 0);
  }
}

TEST(SignInSession, EachSessionHasItsOwnPortAndState) {
  SignInSession first = start();
  SignInSession second = start();
  // Two live sessions must each hold their own listener and their own random state.
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(query_value(first.url, "state"), query_value(second.url, "state"));
}

TEST(SignInSession, BaseUrlThatDoesNotParseIsRefused) {
  // Without a scheme the base does not parse as a URL, so the start fails with InvalidBaseUrl and
  // a text that begins with the fixed prefix.
  auto session = start_sign_in_session("corvane.example", DEFAULT_SIGN_IN_PATH, std::nullopt);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, LoginError::Kind::InvalidBaseUrl);
  EXPECT_TRUE(session.error().text().starts_with("invalid base url: ")) << session.error().text();
}

// Replaces the first "{state}", seven characters long, with the session's state; a target without
// it is returned unchanged.
std::string with_state(std::string target, const std::string& state) {
  if (auto at = target.find("{state}"); at != std::string::npos) target.replace(at, 7, state);
  return target;
}

// Requests that are not the service's answer: each is refused and the exchange goes on.
struct Refused {
  const char* method;
  const char* target;  // "{state}" is replaced by the session's value
  int status;
};
// Paths that only resemble the callback (a prefix, a suffix, a trailing slash, a percent-escaped
// path, a nested one) get 404; other methods on the callback get 405; a GET of the callback with
// no state or a wrong one, carrying a token or an error, gets 400.
const Refused REFUSED[] = {
    {"GET", "/favicon.ico", 404},
    {"GET", "/", 404},
    {"GET", "/callbac", 404},
    {"GET", "/callbackXYZ?token=t&state={state}", 404},
    {"GET", "/callback/?token=t&state={state}", 404},
    {"GET", "/callbacks?token=t&state={state}", 404},
    {"GET", "/%63allback?token=t&state={state}", 404},
    {"GET", "/x/callback?token=t&state={state}", 404},
    {"POST", "/callback?token=t&state={state}", 405},
    {"PUT", "/callback?token=t&state={state}", 405},
    {"GET", "/callback", 400},
    {"GET", "/callback?token=forged", 400},
    {"GET", "/callback?token=forged&state=wrong", 400},
    {"GET", "/callback?error=denied", 400},
    {"GET", "/callback?error=denied&state=wrong", 400},
};

TEST(SignInExchange, OnlyTheCallbackWithTheRightStateDecidesTheOutcome) {
  struct Case {
    std::string target;  // "{state}" is replaced by the session's value
    std::optional<std::string> token;
    LoginError error;
    std::string_view page;
  };
  // A default LoginError stands for no error, used by the cases that end with a token.
  const LoginError none{};
  // A repeated token keeps the last one; an error key, even an empty one, wins over a token and
  // gives the failure page; an escaped error value still counts as the user's cancellation; state
  // alone gives no_token.
  const Case cases[] = {
      {"/callback?token=tok-1&state={state}", "tok-1", none, SIGNED_IN_PAGE},
      {"/callback?token=a&token=tok-last&state={state}", "tok-last", none, SIGNED_IN_PAGE},
      // The target reaches the decision undecoded, so an escaped "&" stays in the token.
      {"/callback?token=a%26b%3Dc&state={state}", "a&b=c", none, SIGNED_IN_PAGE},
      {"/callback?state={state}", std::nullopt, LoginError::no_token(), FAILED_PAGE},
      {"/callback?error=user%5Fdenied&state={state}", std::nullopt, LoginError::cancelled(), CANCELLED_PAGE},
      {"/callback?error=&token=t&state={state}", std::nullopt, LoginError::from_server(""), FAILED_PAGE},
  };
  for (const Case& c : cases) {
    SignInSession session = start();
    const std::uint16_t port = session.port();
    const std::string state = query_value(session.url, "state");
    const std::string target = with_state(c.target, state);
    // The wait starts before any request, so the refused requests below reach a live session.
    auto outcome = await_in_task(std::move(session));

    // Every refused request goes to the same session first; none of them may end it, which the
    // zero-wait check after the loop confirms.
    for (const Refused& other : REFUSED) {
      const std::string other_target = with_state(other.target, state);
      auto response = raw_request(port, other.method, other_target);
      ASSERT_TRUE(response) << other.method << " " << other_target;
      EXPECT_EQ(response->status, other.status) << other.method << " " << other_target;
      // A callback with the wrong state still shows the browser why nothing happened.
      EXPECT_EQ(response->body, other.status == 400 ? FAILED_PAGE : "") << other.method << " " << other_target;
      // A 405 names GET in its Allow header as the method the callback accepts.
      if (other.status == 405) {
        EXPECT_NE(response->head.find("Allow: GET"), std::string::npos) << response->head;
      }
    }
    // wait_for(0s) only polls: a timeout here means none of the refused requests settled the
    // outcome.
    EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout) << target;

    auto response = raw_request(port, "GET", target);
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 200) << target;
    EXPECT_EQ(response->body, c.page) << target;
    // Every page is served as UTF-8 HTML, whichever outcome it reports.
    EXPECT_NE(response->head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << response->head;

    // After the one accepted callback the outcome is ready within ten seconds, whether it holds a
    // token or an error.
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready) << target;
    CallbackOutcome result = outcome.get();
    if (c.token) {
      ASSERT_TRUE(result) << target << ": " << result.error().text();
      EXPECT_EQ(*result, *c.token);
    } else {
      ASSERT_FALSE(result) << target;
      EXPECT_EQ(result.error(), c.error) << target << ": " << result.error().text();
    }
    // The exchange is over: the port no longer takes connections.
    EXPECT_TRUE(port_refuses(port)) << target;
  }
}

// Sends a callback with a stale state, a path with control and non-ASCII bytes, twenty unknown
// paths and a line that is no HTTP, then the right callback, and reads the debug log written under
// the temporary state home.
TEST(SignInExchange, RefusalsAreLoggedAsOneLineWithoutTheQuery) {
  const corvane::testing::TempHome home;
  const fs::path root = home.root() / "state";  // XDG_STATE_HOME

  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));
  // The status of one GET, or 0 when no HTTP answer came back.
  const auto status_of = [port](const std::string& target) {
    auto response = raw_request(port, "GET", target);
    return response ? response->status : 0;
  };
  EXPECT_EQ(status_of("/callback?token=stale-secret&state=old"), 400);
  // The log must show these path bytes as \x escapes, and drop the query with its token, as the
  // checks below expect.
  EXPECT_EQ(status_of("/a\x01\x7f\xff?token=stale-secret"), 404);
  // A page or process that keeps asking writes one line per kind, not one per request.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(status_of("/flood/" + std::to_string(i)), 404);
  // A head that is no HTTP request line still gets a 400 answer rather than a dropped connection.
  auto malformed = raw_exchange(port, "garbage\r\n\r\n");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 400);
  // The session is still open after all the refusals, so the right state completes it.
  EXPECT_EQ(status_of("/callback?token=tok&state=" + state), 200);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok");

  // The debug log's place below the state root, inside the application's logs folder.
  std::ifstream in(root / "Corvane" / "logs" / "corvane-desktop-debug.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("] sign-in: refused GET /callback (400): state mismatch \u2014 possible CSRF\n"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("] sign-in: refused GET /a\\x01\\x7f\\xff (404): no such page\n"), std::string::npos)
      << log.str();
  // The token from the refused requests must appear nowhere in the log, since queries are not
  // logged.
  EXPECT_EQ(log.str().find("stale-secret"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("] sign-in: refused a malformed request (400): not an HTTP/1 request line\n"),
            std::string::npos)
      << log.str();
  // The twenty unknown paths are summed into one count line, so none of the /flood/ paths is
  // written out.
  EXPECT_EQ(log.str().find("/flood/"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("] sign-in: 20 more requests refused with 404 (no such page) in the last "),
            std::string::npos)
      << log.str();
  // Removes the log tree so later tests do not read this test's lines.
  fs::remove_all(root);
}

// A browser with many cookies for 127.0.0.1 still completes the sign-in; a head past
// the limit is told so (431, with the failure page for the callback) and logged, and
// the exchange goes on.
TEST(SignInExchange, LargeRequestHeadsAreReadAndOnesPastTheLimitGet431) {
  const corvane::testing::TempHome home;
  const fs::path root = home.root() / "state";  // XDG_STATE_HOME

  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));
  // A Cookie header padded with bytes of 'c' to the given size, to grow the request head as a
  // browser with many cookies would.
  const auto cookies = [](std::size_t bytes) { return "Cookie: dev=" + std::string(bytes, 'c') + "\r\n"; };

  // 70 KiB of cookie puts the head over the 64 KiB limit named in the log line below.
  auto too_large = raw_request(port, "GET", "/callback?token=tok&state=" + state, cookies(70 * 1024));
  ASSERT_TRUE(too_large) << "a head past the limit got no answer";
  EXPECT_EQ(too_large->status, 431);
  // The refused callback still shows the browser the failure page.
  EXPECT_EQ(too_large->body, FAILED_PAGE);
  // A 431 does not settle the exchange; the same state can still be used afterwards.
  EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);

  // 60 KiB stays under the limit and is read whole, so this callback completes the sign-in with
  // its own token.
  auto many_cookies = raw_request(port, "GET", "/callback?token=tok-cookies&state=" + state, cookies(60 * 1024));
  ASSERT_TRUE(many_cookies) << "a 60 KiB head got no answer";
  EXPECT_EQ(many_cookies->status, 200);
  EXPECT_EQ(many_cookies->body, SIGNED_IN_PAGE);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-cookies");

  std::ifstream in(root / "Corvane" / "logs" / "corvane-desktop-debug.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("] sign-in: refused GET /callback (431): request head over 64 KiB\n"), std::string::npos)
      << log.str();
  fs::remove_all(root);
}

// The browser is told the truth: with a token, its page waits for the sign-in's word
// on storing it. Stored: the signed-in page; failed, never answered (the sign-in
// ended) or past the sign-in's time limit: the failure page.
TEST(SignInExchange, TheBrowsersPageWaitsForTheSignInsWordOnTheToken) {
  // Four ways the sign-in can respond after it has the token.
  enum class Then { Stored, StoreFailed, ReplyDropped, NoWordInTime };
  struct Case {
    const char* what;
    Then then;
    std::string_view page;
  };
  const Case cases[] = {
      {"stored", Then::Stored, SIGNED_IN_PAGE},
      {"storing failed", Then::StoreFailed, FAILED_PAGE},
      {"the sign-in ended without a word", Then::ReplyDropped, FAILED_PAGE},
      {"no word within the sign-in's limit", Then::NoWordInTime, FAILED_PAGE},
  };
  for (const Case& c : cases) {
    SignInSession session = start();
    const std::uint16_t port = session.port();
    const std::string state = query_value(session.url, "state");
    // NoWordInTime uses a 2 s limit so the held page falls back to failure quickly; the others get
    // 20 s, well past the test's own waits.
    const SignInTiming timing{c.then == Then::NoWordInTime ? 2s : 20s};
    // Calls await_sign_in_outcome directly rather than await_and_store, so the test itself chooses
    // when and how the reply is answered.
    auto waiting = asio::co_spawn(asio::make_strand(runtime::executor()),
                                  await_sign_in_outcome(std::move(session), timing), asio::use_future);

    // The browser's request, read only once the sign-in has the token.
    const std::string token = "tok-" + state.substr(0, 4);
    // The request runs on its own thread because raw_request blocks until the server answers,
    // which happens only after the reply below.
    auto browser = std::async(std::launch::async,
                              [&] { return raw_request(port, "GET", "/callback?token=" + token + "&state=" + state); });
    // The outcome is ready once the callback arrives, while the browser's request is still
    // waiting.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << c.what;
    SignInOutcome outcome = waiting.get();
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text();
    EXPECT_EQ(outcome->token, token);
    EXPECT_EQ(browser.wait_for(0s), std::future_status::timeout) << c.what << ": the page came before the word";

    switch (c.then) {
      case Then::Stored:
        outcome->reply.answer(BrowserPage::SignedIn);
        break;
      case Then::StoreFailed:
        outcome->reply.answer(BrowserPage::Failed);
        break;
      case Then::ReplyDropped:
        // Replacing the outcome with an error drops the held reply without an answer, as when the
        // sign-in ends without storing.
        outcome = SignInOutcome(LoginError::cancelled());
        break;
      case Then::NoWordInTime:
        // Nothing is said, so the 2 s limit runs out while the browser waits.
        break;
    }
    ASSERT_EQ(browser.wait_for(10s), std::future_status::ready) << c.what;
    auto response = browser.get();
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, 200) << c.what;
    EXPECT_EQ(response->body, c.page) << c.what;
    // A word after the page has gone changes nothing.
    if (outcome) outcome->reply.answer(BrowserPage::SignedIn);
    // After the page is sent the port is closed in every case.
    EXPECT_TRUE(port_refuses(port)) << c.what;
  }
}

// Idle connections, which browsers open ahead of need and any local process can hold
// open, must not keep the real callback waiting.
TEST(SignInExchange, CallbackIsAnsweredWhileManyIdleConnectionsAreOpen) {
  SignInSession session = start();
  const std::uint16_t port = session.port();
  const std::string state = query_value(session.url, "state");
  auto outcome = await_in_task(std::move(session));

  // One io_context holds 100 connected sockets that never send anything and stay open until the
  // test ends.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 100; ++i) {
    auto& socket = idle.emplace_back(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    ASSERT_FALSE(ec) << "idle connection " << i << ": " << ec.message();
  }

  httplib::Client client("127.0.0.1", port);
  // 20 s limits on connect and read bound the test if the callback is kept waiting behind the idle
  // sockets.
  client.set_connection_timeout(20s);
  client.set_read_timeout(20s);
  auto response = client.Get("/callback?token=tok-busy&state=" + state);
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, SIGNED_IN_PAGE);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), "tok-busy");
}

TEST(SignInExchange, GivingUpClosesThePortAtOnce) {
  // Timed out: the late redirect finds nothing listening instead of a success page.
  {
    SignInSession session = start();
    const std::uint16_t port = session.port();
    const std::string state = query_value(session.url, "state");
    // A 150 ms limit with no request makes the wait end in timed_out.
    auto outcome = await_in_task(std::move(session), SignInTiming{150ms});
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error(), LoginError::timed_out());
    EXPECT_TRUE(port_refuses(port));
    // raw_request gives nothing because the connection is refused.
    EXPECT_FALSE(raw_request(port, "GET", "/callback?token=late&state=" + state));
  }
  // Dropped before anything waited (the browser could not be opened), including right
  // after the start, before the server thread is even running.
  for (int round = 0; round < 50; ++round) {
    std::uint16_t port = 0;
    {
      SignInSession session = start();
      port = session.port();
    }
    ASSERT_TRUE(port_refuses(port)) << "round " << round;
  }
}

// A local stand-in for the service's front pages.
class DashboardService {
 public:
  // One canned answer: a status, a body sent as text/html, and a Location header when location is
  // not empty.
  struct Page {
    int status = 200;
    std::string body;
    std::string location;  // a redirect when not empty
  };

  // Every request goes through the pre-routing handler, which records its raw target, notes any
  // Authorization header and answers from the page map by path, or 404 when the path is absent;
  // returning Handled means no routes are needed.
  explicit DashboardService(std::map<std::string, Page> pages) : m_pages(std::move(pages)) {
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(m_mutex);
        // The target keeps its query, so seen() shows exactly what discovery asked for, in order.
        m_seen.push_back(request.target);
        if (request.has_header("Authorization")) m_authorised = true;
      }
      auto it = m_pages.find(request.path);
      if (it == m_pages.end()) {
        response.status = 404;
      } else {
        response.status = it->second.status;
        if (!it->second.location.empty()) response.set_header("Location", it->second.location);
        response.set_content(it->second.body, "text/html");
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // With at most one request per connection, stop() in the destructor is not held up by a
    // kept-alive connection.
    m_server.set_keep_alive_max_count(1);  // no idle connection holds the shutdown
    // Binds an ephemeral loopback port; base() builds the address from it.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread; the constructor spins until the
    // server runs so the first probe is not refused.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind return, so the join below can finish.
  ~DashboardService() {
    m_server.stop();
    m_thread.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::vector<std::string> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  bool authorised() {
    std::lock_guard lock(m_mutex);
    return m_authorised;
  }

 private:
  std::map<std::string, Page> m_pages;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  // Guards m_seen and m_authorised, which the server's thread writes and the test thread reads.
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  bool m_authorised = false;
};

// The discovery, run to its end on the run-time.
std::string discover_now(std::string base_url) {
  // Blocks the calling thread on the future until discovery has finished on the runtime.
  return asio::co_spawn(runtime::executor(), discover_sign_in_path(std::move(base_url)), asio::use_future).get();
}

TEST(DiscoverSignInPath, ProbesTheFrontPageThenTheDashboard) {
  using Pages = std::map<std::string, DashboardService::Page>;
  // / redirects to /hop0 and each hop to the next up to /hop12, thirteen redirects in all, more
  // than discovery follows.
  std::map<std::string, DashboardService::Page> endless;
  for (int i = 0; i < 12; ++i) {
    endless["/hop" + std::to_string(i)] = {302, "", "/hop" + std::to_string(i + 1)};
  }
  endless["/"] = {302, "", "/hop0"};
  endless["/hop12"] = {200, R"(<script src="/too-far/umi.js">)", ""};
  // The /dashboard/ page names a script, so the looping case falls back to it.
  endless["/dashboard/"] = {200, R"(<script src="/second/umi.js">)", ""};

  struct Case {
    const char* what;
    Pages pages;
    std::string expected;
    std::vector<std::string> probes;
  };
  // The result is the script's directory plus cli-auth; an absolute script address is skipped
  // while a protocol-relative one is kept, a non-200 front page moves on to /dashboard/, and when
  // neither page names the script the default path is returned.
  const Case cases[] = {
      {"double-quoted script on the front page", {{"/", {200, R"(<script src="/static/umi.js"></script>)", ""}}},
       "/static/cli-auth", {"/"}},
      {"single-quoted script", {{"/", {200, "<script src='/umi.js'></script>", ""}}}, "/cli-auth", {"/"}},
      {"protocol-relative script",
       {{"/", {200, R"(<script src="//cdn.example/assets/umi.js">)", ""}}},
       "//cdn.example/assets/cli-auth", {"/"}},
      {"front page 404, dashboard names it",
       {{"/", {404, R"(<script src="/ignored/umi.js">)", ""}},
        {"/dashboard/", {200, R"(<script src="/dashboard/umi.js">)", ""}}},
       "/dashboard/cli-auth", {"/", "/dashboard/"}},
      {"absolute script address is refused",
       {{"/", {200, R"(<script src="https://cdn.example/umi.js">)", ""}},
        {"/dashboard/", {200, R"(<script src="/d/umi.js">)", ""}}},
       "/d/cli-auth", {"/", "/dashboard/"}},
      {"redirect followed", {{"/", {302, "", "/landing"}}, {"/landing", {200, R"(src="/l/umi.js")", ""}}},
       "/l/cli-auth", {"/", "/landing"}},
      {"invalid UTF-8 replaced", {{"/", {200, "<script src=\"/st\xFF" "a/umi.js\">", ""}}},
       "/st\xEF\xBF\xBD" "a/cli-auth", {"/"}},
      {"nothing found", {{"/", {200, "<html></html>", ""}}}, std::string(DEFAULT_SIGN_IN_PATH),
       {"/", "/dashboard/"}},
  };
  for (const Case& c : cases) {
    DashboardService service(c.pages);
    // A base ending in "//" still probes "/" first, as every probes list shows.
    EXPECT_EQ(discover_now(service.base() + "//"), c.expected) << c.what;
    EXPECT_EQ(service.seen(), c.probes) << c.what;
    // Discovery never sends an Authorization header to these pages.
    EXPECT_FALSE(service.authorised()) << c.what;
  }

  // More than ten redirects give up on that probe and go on to the next.
  DashboardService looping(endless);
  EXPECT_EQ(discover_now(looping.base()), "/second/cli-auth");
  // That count is "/" plus /hop0 to /hop9, ten redirects followed, then /dashboard/ once the
  // eleventh redirect is refused.
  EXPECT_EQ(looping.seen().size(), 12u);  // "/", ten hops, then "/dashboard/"
}

TEST(DiscoverSignInPath, PagePastTheBoundIsAFailedFetch) {
  // The script is named only after the bound: the page is not read that far, and
  // the next probe (or the default) decides.
  const std::string script = R"(<script src="/late/umi.js">)";
  struct Case {
    std::size_t filler;
    std::string dashboard;
    std::string expected;
  };
  // First case: the script ends just past the bound, so the front page is a failed fetch and, with
  // no dashboard page, the default wins; second: a 1 GiB page, so the dashboard decides; third:
  // filler and script end exactly at the bound.
  const Case cases[] = {
      {MAX_DISCOVERY_PAGE_BYTES, "", std::string(DEFAULT_SIGN_IN_PATH)},
      {std::size_t{1} << 30, R"(<script src="/second/umi.js">)", "/second/cli-auth"},
      {MAX_DISCOVERY_PAGE_BYTES - script.size(), "", "/late/cli-auth"},  // at the bound: read whole
  };
  for (const auto& c : cases) {
    test::TestService service;
    // The 6 subtracted is the length of "<html>", so c.filler counts every byte before the script;
    // the third case totals exactly MAX_DISCOVERY_PAGE_BYTES.
    service.reply("GET", "/", test::Reply(200, "<html>", "text/html").with_streamed_filler(c.filler - 6, script));
    if (!c.dashboard.empty()) service.reply("GET", "/dashboard/", test::Reply(200, c.dashboard, "text/html"));
    EXPECT_EQ(discover_now(service.base_url()), c.expected) << c.filler;
    // Fewer than 64 MiB streamed shows discovery stopped reading the 1 GiB page long before its
    // end.
    EXPECT_LT(service.streamed_bytes(), std::size_t{64} << 20) << "discovery went on reading";
  }
}

TEST(DiscoverSignInPath, BasePathIsKeptAndUnreachableServiceGivesTheDefault) {
  DashboardService service({{"/base/dashboard/", {200, R"(<script src="/base/ui/umi.js">)", ""}}});
  // /base/ is not served, so the dashboard below the base decides, and the base path stays in the
  // result through the script's address.
  EXPECT_EQ(discover_now(service.base() + "/base/"), "/base/ui/cli-auth");
  EXPECT_EQ(service.seen(), (std::vector<std::string>{"/base/", "/base/dashboard/"}));

  // A port freed by a dropped session gives an address with nothing listening on it.
  std::uint16_t closed_port = 0;
  {
    SignInSession session = start();
    closed_port = session.port();
  }
  EXPECT_EQ(discover_now("http://127.0.0.1:" + std::to_string(closed_port)), DEFAULT_SIGN_IN_PATH);
  // An empty, unparsable or non-HTTP base also gives the default rather than an error.
  for (const char* base : {"", "not a url", "file:///etc", "ftp://127.0.0.1/"}) {
    EXPECT_EQ(discover_now(base), DEFAULT_SIGN_IN_PATH) << base;
  }
}

}  // namespace
}  // namespace corvane::auth
