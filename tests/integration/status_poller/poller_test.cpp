/*
 * Integration tests of run_status_poller, spawned as a coroutine on the runtime executor and
 * awaited through a future. A FakeHandle records the marks the poller makes and can be retired,
 * and the last two tests use a real SupervisorHandle to watch its status move instead. Each test
 * serves canned edge-list replies from the test service, retires the handle, and then checks that
 * the future completes, along with the marks, the request count and the debug log written under a
 * temporary home. TearDown checks after every test that the token never appears in that log.
 */
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "edge_supervisor/supervisor_handle.hpp"
#include "runtime/watch.hpp"
#include "status_poller/status_poller.hpp"
#include "test_service/test_service.hpp"
#include "test_support/temp_env.hpp"

namespace corvane::poller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::TestService;

constexpr const char* kToken = "pat-secret-4242";

// Stands in for the supervisor's handle: records the marks and can be retired.
class FakeHandle {
 public:
  // State is shared through the pointer: start() takes the handle by value, so the poller's copy
  // and the test's copy see the same marks and the same retire channel.
  FakeHandle() : m_state(std::make_shared<State>()) {}

  void mark_online() { record("online"); }
  void mark_connecting() { record("connecting"); }
  void mark_error(std::string text) { record("error: " + text); }
  bool is_retired() const { return m_state->retire.receiver.borrow(); }
  // Copies the receiver so each waiter tracks changes on its own. If changed() comes back false,
  // the loop sleeps for a year rather than spinning, so such a wait does not finish.
  runtime::Task<void> wait_retired() const {
    auto receiver = m_state->retire.receiver;
    while (!receiver.borrow()) {
      auto changed = co_await receiver.changed();
      if (!changed) co_await runtime::sleep(std::chrono::hours(24 * 365));
    }
  }

  void retire() { (void)m_state->retire.sender.send(true); }
  // Returns a copy taken under the lock, since the poller may record marks on another thread while
  // the test reads them.
  std::vector<std::string> marks() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->marks;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> marks;
    runtime::Watch<bool>::Channel retire = runtime::Watch<bool>::create(false);
  };
  void record(std::string mark) {
    std::lock_guard lock(m_state->mutex);
    m_state->marks.push_back(std::move(mark));
  }
  std::shared_ptr<State> m_state;
};

class PollerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(log().find(kToken), std::string::npos) << "the token never reaches the debug log";
  }

  // Spawns the poller with a 10 s request timeout and the given interval. The future becomes ready
  // when run_status_poller returns, which the tests bring about by retiring the handle.
  std::future<void> start(std::string base_url, FakeHandle handle, std::string token = kToken,
                          std::chrono::milliseconds interval = 50ms) {
    PollerTiming timing;
    timing.poll_interval = interval;
    timing.api.request_timeout = 10s;
    return boost::asio::co_spawn(
        runtime::executor(),
        run_status_poller(std::move(base_url), std::move(token), "Corvane Desktop", std::move(handle), timing),
        boost::asio::use_future);
  }

  std::string log() const {
    // If the log file is missing, nothing is inserted and the result is an empty string.
    std::ifstream in(m_home.log_dir() / "corvane-desktop-debug.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The messages of the debug log, without their time prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::stringstream ss(log());
    for (std::string line; std::getline(ss, line);) {
      // The first "] " ends the time prefix, so "[123] poller: started" becomes "poller: started".
      // A line without it is kept whole.
      const auto close = line.find("] ");
      out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
  }
  // Rereads the whole log every 5 ms, looking for an exact message, until the timeout.
  bool wait_for_message(const std::string& message, std::chrono::milliseconds timeout = 10s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& m : messages()) {
        if (m == message) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // log() and the state reset in PickedEdgeDrivesTheMarks both use paths under m_home.
  testing::TempHome m_home;
};

// An empty argument gives a list with no edges: {"code":0,"data":{"edges":[]}}.
std::string list_reply(const std::string& edges) { return R"({"code":0,"data":{"edges":[)" + edges + "]}}"; }

constexpr const char* kUnusableTokenText = "invalid base url: invalid PAT for header: failed to parse header value";

// A newline makes the token unusable as a header, so no client is built and nothing is sent. The
// poller marks the error, marks it again later, and keeps running until it is retired.
TEST_F(PollerTest, TokenThatCannotBeAHeaderIsReportedUntilRetired) {
  TestService service;
  FakeHandle handle;
  auto done = start(service.base_url(), handle, "bad\ntoken");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (handle.marks().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  const std::string mark = std::string("error: ") + kUnusableTokenText;
  ASSERT_GE(handle.marks().size(), 2u) << "the failure is shown again after the status went back to Connecting";
  EXPECT_EQ(handle.marks()[0], mark);
  EXPECT_EQ(handle.marks()[1], mark);
  // A timeout at zero wait means the poller has not ended on its own.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // The whole log holds exactly these two messages: no started line, and one build failure even
  // though the error was marked twice.
  EXPECT_EQ(messages(), (std::vector<std::string>{std::string("poller: build api client failed: ") + kUnusableTokenText,
                                                 "poller: supervisor retired, exiting"}));
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(PollerTest, ServiceTextAndTheAddressPasswordReachTheLogTamed) {
  // A 500 whose message forges a line of ours, moves the cursor and is a mebibyte long.
  TestService service;
  // As JSON text: the line feed and the ESC arrive decoded.
  const std::string message = "down\\n[1700000000] poller: list_edges total=1, picked=9 online=1\\u001b[2K" +
                              std::string(std::size_t{1} << 20, 'm');
  service.reply("GET", "/api/v1/edges", {500, "{\"message\":\"" + message + "\"}"});
  FakeHandle handle;
  std::string base_url = service.base_url();
  // Puts user info in front of the host. The started line is expected to keep the user name and
  // drop the password.
  base_url.insert(base_url.find("//") + 2, "jane:pa55word@");
  auto done = start(base_url, handle);
  // Two replies logged: the third request has been made after them.
  ASSERT_TRUE(service.wait_for_requests(3, 10s));
  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);

  const std::string text = log();
  // The password, the ESC byte and the bulk of the mebibyte message must all stay out of the log:
  // 16 KiB has to cover at least two failure lines.
  EXPECT_EQ(text.find("pa55word"), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_LT(text.size(), std::size_t{16} << 10) << "each failure line is bounded";
  const auto lines = messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "poller: started, base_url=http://jane@127.0.0.1:" + std::to_string(service.port()) +
                               "/, edge_name=Corvane Desktop");
  std::size_t failures = 0;
  for (const auto& line : lines) {
    // The decoded line feed must not start a log line of its own, so no line may begin like a real
    // list_edges summary. The failure line shows it escaped as \n instead.
    EXPECT_FALSE(line.starts_with("poller: list_edges total=")) << "a forged line: " << line;
    if (!line.starts_with("poller: list_edges failed: ")) continue;
    ++failures;
    EXPECT_TRUE(line.starts_with("poller: list_edges failed: server error 500: down\\n[1700000000] poller:")) << line;
  }
  EXPECT_GE(failures, 2u);
}

// The first request comes at once and the second at least 300 ms later. The base URL is logged
// with one trailing slash, whether or not it was given one.
TEST_F(PollerTest, PollsAtOnceThenAfterEachInterval) {
  TestService service;
  service.reply("GET", "/api/v1/edges", {200, list_reply(R"({"id":9,"name":"Corvane Desktop","online":1})")});
  FakeHandle handle;
  auto done = start(service.base_url() + "/", handle, kToken, 300ms);
  ASSERT_TRUE(service.wait_for_requests(2, 10s));
  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const auto requests = service.requests();
  EXPECT_GE(requests[1].received - requests[0].received, 300ms);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  const auto lines = messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "poller: started, base_url=" + service.base_url() + "/, edge_name=Corvane Desktop");
  EXPECT_EQ(lines[1], R"(poller: list_edges total=1, picked=Some((9, "Corvane Desktop", 1)))");
  EXPECT_EQ(lines.back(), "poller: supervisor retired, exiting");
}

TEST_F(PollerTest, PickedEdgeDrivesTheMarks) {
  struct Case {
    const char* edges;
    const char* line;
    std::vector<std::string> marks;
  };
  // The first two cases differ only in online: 1 marks online and 2 marks connecting. The third
  // falls back to the greatest id among other names. An empty list logs picked=None and makes no
  // mark.
  const Case cases[] = {
      {R"({"id":5,"name":"Corvane Desktop","online":0},{"id":9,"name":"Corvane Desktop","online":1})",
       R"(poller: list_edges total=2, picked=Some((9, "Corvane Desktop", 1)))", {"online"}},
      {R"({"id":5,"name":"Corvane Desktop","online":0},{"id":9,"name":"Corvane Desktop","online":2})",
       R"(poller: list_edges total=2, picked=Some((9, "Corvane Desktop", 2)))", {"connecting"}},
      {R"({"id":3,"name":"a","online":0},{"id":12,"name":"b","online":1})",
       R"(poller: list_edges total=2, picked=Some((12, "b", 1)))", {"online"}},
      {"", "poller: list_edges total=0, picked=None", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edges);
    // Removes anything a previous case saved under the temporary home before the next case starts.
    fs::remove_all(m_home.root() / "state" / "Corvane");
    TestService service;
    service.reply("GET", "/api/v1/edges", {200, list_reply(c.edges)});
    FakeHandle handle;
    // A 60 s interval keeps each case to a single request.
    auto done = start(service.base_url(), handle, kToken, 60s);
    ASSERT_TRUE(wait_for_message(c.line));
    handle.retire();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(handle.marks(), c.marks);
    EXPECT_EQ(service.request_count(), 1u);
  }
}

// A revoked token must not leave the last report (Online) on screen: the refusal is
// shown until the supervisor is given up, and the service is not asked again.
TEST_F(PollerTest, UnauthorizedShowsTheRefusalUntilRetiredWithoutAskingAgain) {
  TestService service;
  service.reply("GET", "/api/v1/edges", {401, "{}"});
  FakeHandle handle;
  auto done = start(service.base_url(), handle);
  ASSERT_TRUE(wait_for_message("poller: PAT rejected, exiting"));
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const auto& m : handle.marks()) n += m == "error: unauthorized — PAT is invalid or expired";
    return n;
  };
  // Marked again after every interval, as the agent's restarts put Connecting back.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (refusals() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_GE(refusals(), 3u);
  // Every mark is the refusal, so no other mark came before or between the refusals.
  EXPECT_EQ(refusals(), handle.marks().size()) << "no other mark after the refusal";
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_NE(done.wait_for(0s), std::future_status::ready);
  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(service.request_count(), 1u);
}

// A 500 with an HTML body is logged as "HTTP 500" rather than with its body and makes no mark.
// Three requests arriving shows that polling went on.
TEST_F(PollerTest, FailedPollsAreLoggedAndPollingGoesOn) {
  TestService service;
  service.reply("GET", "/api/v1/edges", {500, "<html>down</html>", "text/html"});
  FakeHandle handle;
  auto done = start(service.base_url(), handle);
  ASSERT_TRUE(service.wait_for_requests(3, 10s));
  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(handle.marks().empty());
  const auto lines = messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "poller: list_edges failed: server error 500: HTTP 500");
  EXPECT_EQ(lines[2], "poller: list_edges failed: server error 500: HTTP 500");
}

// With a 3600 s interval, only retirement can let the future become ready within 10 s.
TEST_F(PollerTest, RetiredDuringTheSleepStopsAtOnce) {
  TestService service;
  service.reply("GET", "/api/v1/edges", {200, list_reply("")});
  FakeHandle handle;
  auto done = start(service.base_url(), handle, kToken, 3600s);
  ASSERT_TRUE(wait_for_message("poller: list_edges total=0, picked=None"));
  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "a retired poller does not sleep out its interval";
  EXPECT_EQ(messages().back(), "poller: supervisor retired, exiting");
}

// The body is delayed 3 s. The poller must end within 2 s of retirement, and the 3.5 s sleep lets
// the late reply arrive, to show it changes no mark.
TEST_F(PollerTest, RetiredDuringARequestStopsWithoutItsReply) {
  TestService service;
  service.reply("GET", "/api/v1/edges",
                Reply(200, list_reply(R"({"id":9,"name":"Corvane Desktop","online":1})")).with_body_delay(3s));
  FakeHandle handle;
  auto done = start(service.base_url(), handle);
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  handle.retire();
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready) << "a retired poller does not wait for its request";
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(handle.marks().empty()) << "the late reply changes nothing";
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_EQ(messages().back(), "poller: supervisor retired, exiting");
}

// Retired before start, the poller exits without a single request.
TEST_F(PollerTest, AlreadyRetiredHandleSendsNothing) {
  TestService service;
  FakeHandle handle;
  handle.retire();
  auto done = start(service.base_url(), handle);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(service.request_count(), 0u);
}

// Polls current_status every 5 ms for up to 10 s.
bool wait_for_status(const edge::SupervisorHandle& handle, const TrayState& wanted) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (handle.current_status() == wanted) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A supervisor's handle, without its loop, whose status is Connecting.
edge::SupervisorHandle connecting_handle() {
  // The handle gets the senders and a StatusCell set to Connecting. No supervisor loop runs, so
  // only the poller and force_state change the status.
  auto intent = runtime::Watch<Intent>::create(Intent::Running);
  auto status = runtime::Broadcast<TrayState>::create(edge::STATUS_CHANNEL_CAPACITY);
  auto cell = std::make_shared<edge::StatusCell>();
  cell->value = TrayState::connecting();
  return edge::SupervisorHandle(intent.sender, status.sender, cell, std::make_shared<edge::SupervisorSignals>());
}

// online 1 in the reply moves Connecting to Online, and online 0 moves it back.
TEST_F(PollerTest, MovesTheSupervisorsStatusBetweenConnectingAndOnline) {
  edge::SupervisorHandle handle = connecting_handle();

  TestService service;
  const auto reply_online = [&](int online) {
    service.reply("GET", "/api/v1/edges",
                  {200, list_reply(R"({"id":9,"name":"Corvane Desktop","online":)" + std::to_string(online) + "}")});
  };
  reply_online(1);
  PollerTiming timing;
  timing.poll_interval = 20ms;
  auto done = boost::asio::co_spawn(runtime::executor(),
                                    run_status_poller(service.base_url(), kToken, "Corvane Desktop", handle, timing),
                                    boost::asio::use_future);
  EXPECT_TRUE(wait_for_status(handle, TrayState::online()));
  reply_online(0);
  EXPECT_TRUE(wait_for_status(handle, TrayState::connecting()));

  // A paused supervisor stays paused whatever the service reports.
  handle.force_state(TrayState::paused());
  reply_online(1);
  const std::size_t seen = service.request_count();
  // Three more requests give the poller three chances to overwrite the pause.
  ASSERT_TRUE(service.wait_for_requests(seen + 3, 10s));
  EXPECT_EQ(handle.current_status(), TrayState::paused());

  // A failed poll leaves the status alone.
  handle.force_state(TrayState::online());
  service.reply("GET", "/api/v1/edges", {503, ""});
  ASSERT_TRUE(service.wait_for_requests(service.request_count() + 3, 10s));
  EXPECT_EQ(handle.current_status(), TrayState::online());

  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const std::size_t after = service.request_count();
  // 100 ms spans five 20 ms intervals, enough for further requests to show if polling had gone on.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(service.request_count(), after) << "a retired poller sends nothing more";
}

// The CR LF token cannot become a header, so the poller turns Connecting into an error status that
// subscribers also receive. No client is built, so nothing is sent.
TEST_F(PollerTest, UnusableTokenTurnsConnectingIntoAnErrorButLeavesAPauseAlone) {
  edge::SupervisorHandle handle = connecting_handle();
  auto page = handle.subscribe_status();

  PollerTiming timing;
  timing.poll_interval = 20ms;
  auto done = boost::asio::co_spawn(runtime::executor(),
                                    run_status_poller("https://corvane.example", "tok\r\nX-Evil: 1",
                                                      "Corvane Desktop", handle, timing),
                                    boost::asio::use_future);
  const TrayState failed = TrayState::error(kUnusableTokenText);
  EXPECT_TRUE(wait_for_status(handle, failed));
  // The subscription was taken before the poller started, so the error is its first message.
  auto told = boost::asio::co_spawn(runtime::executor(), page.recv(), boost::asio::use_future);
  ASSERT_EQ(told.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(told.get().value(), failed) << "the page hears of it";

  // For 100 ms, five intervals, the pause must stay untouched.
  handle.force_state(TrayState::paused());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handle.current_status(), TrayState::paused());

  // The supervisor starts its agent again: the failure comes back.
  handle.force_state(TrayState::connecting());
  EXPECT_TRUE(wait_for_status(handle, failed));

  handle.retire();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace corvane::poller
