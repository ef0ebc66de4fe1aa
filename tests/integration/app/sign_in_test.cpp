/*
 * Runs the desktop app's sign-in, sign-out and quit commands end to end against an AppFixture
 * (fake shell, in-memory credential store, temporary home) and a local TestService that answers
 * edge creation and listing. ScriptedBrowser plays the user's browser on its own thread: it
 * follows each address the shell opens to the loopback callback and answers with a token, a denial
 * or a service error, recording each page it is shown. Tests start commands through call or invoke
 * and then check the store, the configuration file, the persisted state, the supervisor handle and
 * the requests the service saw. Checks of the agent process run only when CORVANE_FAKE_EDGE names
 * a fake agent.
 */
#include "app/sign_in.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/supervisor_start.hpp"
#include "app/tray_handlers.hpp"
#include "app_fixture/app_fixture.hpp"
#include "auth/result_pages.hpp"
#include "base/persisted_state.hpp"
#include "test_service/test_service.hpp"
#include "url/url.hpp"

namespace corvane::app {
namespace {

// Edge-creation reply whose keys "AK-1" and "SK-1" the tests then look for in the written
// configuration.
constexpr const char* CREATED = R"({"code":0,"data":{"access_key":"AK-1","secret_key":"SK-1","command":"run"}})";
constexpr const char* LISTED_ONLINE =
    R"({"code":0,"data":{"total":1,"edges":[{"id":9,"name":"Corvane Desktop","online":1}]}})";

// Plays the user's browser: every address the shell is asked to open is followed the
// way the service would send the browser back to the loopback callback.
class ScriptedBrowser {
 public:
  // Token answers with token and state, Deny with error=denied, ServiceError with the text from
  // set_error; Ignore follows nothing and records no page.
  enum class Answer { Token, Deny, Ignore, ServiceError };

  // m_thread is the last member, and members are built in declaration order, so the mutex, token
  // and flags already exist when run() starts on the new thread.
  explicit ScriptedBrowser(testing::FakeShell& shell) : m_shell(shell), m_thread([this] { run(); }) {}
  // The loop checks m_stop every 10 ms, so join waits at most one sleep plus any follow() in
  // progress.
  ~ScriptedBrowser() {
    m_stop = true;
    m_thread.join();
  }
  // Atomic because the test thread sets it while the browser thread reads it in follow().
  std::atomic<Answer> answer{Answer::Token};
  void set_token(std::string token) {
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
  }
  // What the callback's "error" carries with Answer::ServiceError.
  void set_error(std::string error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
  }

  // The number of callback pages recorded so far, taken as a baseline before a command so
  // wait_for_page(baseline) returns the page from that command.
  std::size_t pages_shown() {
    std::lock_guard lock(m_mutex);
    return m_pages.size();
  }
  // The page the browser was shown for the next address it follows after `seen` pages.
  std::string wait_for_page(std::size_t seen = 0) {
    // Polls every 5 ms for up to 20 s; on timeout it returns "(no page)", so the caller's
    // comparison fails instead of the test hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (m_pages.size() > seen) return m_pages[seen];
      }
      if (std::chrono::steady_clock::now() > until) return "(no page)";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Answers an address that was ignored when it was opened.
  void answer_now(const std::string& address, Answer how) {
    // The answer is set before following and stays in force for any address the thread picks up
    // afterwards.
    answer = how;
    follow(address);
  }

 private:
  // handled counts opened addresses already followed, so each address is followed once and in
  // order, including those opened before the thread first looked.
  void run() {
    std::size_t handled = 0;
    while (!m_stop) {
      const auto urls = m_shell.opened_urls();
      for (; handled < urls.size(); ++handled) follow(urls[handled]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Reads "callback" and "state" from the opened address's query (the last of each wins) and
  // requests the callback with an answer that echoes state.
  void follow(const std::string& address) {
    auto parsed = url::parse(address);
    // An address that does not parse, or the Ignore answer, produces no request and no page.
    if (!parsed || answer == Answer::Ignore) return;
    std::string callback, state;
    for (const auto& [k, v] : url::form_urlencoded_parse(parsed->query().value_or(""))) {
      if (k == "callback") callback = v;
      if (k == "state") state = v;
    }
    auto target = url::parse(callback);
    if (!target) return;
    // Copied under the lock so the HTTP request below runs without holding the mutex that
    // set_token and pages_shown need.
    std::string token, error;
    {
      std::lock_guard lock(m_mutex);
      token = m_token;
      error = m_error;
    }
    const std::string query = answer == Answer::Deny
                                  ? url::form_urlencoded_serialize({{"error", "denied"}, {"state", state}})
                              : answer == Answer::ServiceError
                                  ? url::form_urlencoded_serialize({{"error", error}, {"state", state}})
                                  : url::form_urlencoded_serialize({{"token", token}, {"state", state}});
    // Only the callback's port and path are used; the host is always 127.0.0.1.
    httplib::Client client("127.0.0.1", *target->port_number());
    client.set_read_timeout(std::chrono::seconds(20));
    auto response = client.Get(target->pathname() + "?" + query);
    std::lock_guard lock(m_mutex);
    // A failed request still records a page, an empty one, so pages_shown rises for every address
    // followed.
    m_pages.push_back(response ? response->body : std::string());
  }

  testing::FakeShell& m_shell;
  std::mutex m_mutex;
  // The default token, which the tests then expect in the store and in the Authorization header.
  std::string m_token = "pat-secret-1";
  std::string m_error;
  std::vector<std::string> m_pages;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class SignInTest : public test::AppFixture {
 public:
  void SetUp() override {
    AppFixture::SetUp();
    m_service.reply("POST", "/api/v1/edges", {200, CREATED});
    m_service.reply("GET", "/api/v1/edges", {200, LISTED_ONLINE});
    *m_state->server.lock() = ServerSettings{m_service.base_url(), "127.0.0.1:30012"};
    if (const char* agent = std::getenv("CORVANE_FAKE_EDGE")) *lock_edge_binary(*m_state) = agent;
    register_state();
    m_browser_owner = std::make_unique<ScriptedBrowser>(*m_shell);
    m_browser_ptr = m_browser_owner.get();
  }
  // The browser is destroyed first so its thread stops following addresses before the supervisor
  // is taken and stopped.
  void TearDown() override {
    m_browser_owner.reset();
    (void)take_and_stop_supervisor(*m_state);
  }
  ScriptedBrowser& browser() { return *m_browser_ptr; }

  std::string url() const { return m_service.base_url(); }
  // Counts POST requests to the edges route over everything the service recorded, so a test
  // compares counts taken before and after.
  std::size_t edge_creations() const {
    std::size_t n = 0;
    for (const auto& r : m_service.requests()) n += r.method == "POST" && r.path == "/api/v1/edges";
    return n;
  }
  bool legacy_token() { return m_store.peek(auth::CREDENTIAL_SERVICE, "pat").has_value(); }

  ::corvane::test::TestService m_service;
  std::unique_ptr<ScriptedBrowser> m_browser_owner;
  ScriptedBrowser* m_browser_ptr = nullptr;
};

// The prior state says "stopped" with edge_id 3; after sign-in intended becomes "running" while
// edge_id stays 3.
TEST_F(SignInTest, SuccessStoresTokenWritesConfigurationAndStartsTheSupervisor) {
  m_home.write_state(R"({"intended":"stopped","edge_id":3,"base_url":"x","locale":"en"})");
  auto reply = call("cmd_login");
  ASSERT_TRUE(reply) << reply.error() << m_home.debug_log();
  EXPECT_TRUE(reply->is_null());

  EXPECT_EQ(auth::load_pat(m_store, url()).value(), "pat-secret-1");
  EXPECT_EQ(browser().wait_for_page(), auth::SIGNED_IN_PAGE);
  const std::string config = m_home.read_file(m_state->config_path);
  // The configuration must carry both keys from the creation reply, the server address from SetUp
  // and the agent's log path under the log directory.
  EXPECT_NE(config.find("AK-1"), std::string::npos) << config;
  EXPECT_NE(config.find("SK-1"), std::string::npos);
  EXPECT_NE(config.find("127.0.0.1:30012"), std::string::npos);
  EXPECT_NE(config.find((m_home.log_dir() / "corvane-edge.log").string()), std::string::npos);
  const PersistedState saved = load_persisted_state();
  EXPECT_EQ(saved.intended, "running");
  EXPECT_EQ(saved.edge_id, std::optional<std::uint64_t>(3));

  const auto posts = m_service.requests();
  const auto post = std::find_if(posts.begin(), posts.end(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(post, posts.end());
  EXPECT_EQ(post->body, R"({"name":"Corvane Desktop","description":"menubar GUI"})");
  EXPECT_EQ(post->header("Authorization"), "Bearer pat-secret-1");

  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());
  // The popup comes to the front at the bottom right, on the main thread.
  ASSERT_TRUE(eventually([&] { return m_shell->run_posted() > 0 || m_shell->popup()->visible; }));
  m_shell->run_posted();
  // The exact order of window calls that positions, unminimises, shows and focuses the popup.
  EXPECT_EQ(m_shell->popup()->operations(),
            (std::vector<std::string>{"available_monitors", "outer_size", "set_position(1592,732)", "unminimize", "show",
                                      "set_focus"}));

  // Only with a real fake agent does the supervisor's poller report Online and emit the matching
  // event.
  if (std::getenv("CORVANE_FAKE_EDGE")) {
    // The agent keeps running, so the poller's report turns the status Online.
    EXPECT_TRUE(eventually([&] { return handle->current_status() == TrayState::online(); }));
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : m_shell->emitted()) {
        if (e.payload.dump() == R"({"kind":"Online"})") return true;
      }
      return false;
    }));
  }
  // Neither the token nor the secret key may reach the debug log.
  EXPECT_EQ(m_home.debug_log().find("pat-secret-1"), std::string::npos);
  EXPECT_EQ(m_home.debug_log().find("SK-1"), std::string::npos);
}

// Each iteration signs in again and rewrites the configuration; only "1" gives
// "insecure_skip_verify: true", while unset, "0" and "" give false.
TEST_F(SignInTest, InsecureTlsSwitchReachesTheConfiguration) {
  struct Case {
    std::optional<std::string> value;
    const char* line;
  } cases[] = {{std::nullopt, "false"}, {"0", "false"}, {"", "false"}, {"1", "true"}};
  for (const auto& c : cases) {
    c.value ? m_home.env.set("CORVANE_INSECURE_TLS", *c.value) : m_home.env.unset("CORVANE_INSECURE_TLS");
    auto reply = call("cmd_login");
    ASSERT_TRUE(reply) << reply.error();
    const std::string config = m_home.read_file(m_state->config_path);
    EXPECT_NE(config.find(std::string("insecure_skip_verify: ") + c.line), std::string::npos)
        << c.value.value_or("(unset)") << "\n" << config;
  }
}

// Each case arranges one failure, and the end of the loop undoes it so the next case starts from a
// working setup.
TEST_F(SignInTest, FailuresBeforeTheTokenIsStoredLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(SignInTest&)> arrange;
    std::string expected_prefix;
  } cases[] = {
      {"browser cannot be opened", [](SignInTest& t) { t.m_shell->open_url_error = "no default browser"; },
       "no default browser"},
      {"user denies", [](SignInTest& t) { t.browser().answer = ScriptedBrowser::Answer::Deny; },
       "login was cancelled"},
      {"tab closed", [](SignInTest& t) {
         t.browser().answer = ScriptedBrowser::Answer::Ignore;
         t.m_state->services.sign_in_timing.timeout = std::chrono::milliseconds(300);
       },
       "login timed out"},
      {"keychain fails", [](SignInTest& t) {
         // The token is stored under an account named after the service's host, so failing that
         // account makes the store step fail.
         t.m_store.fail_account("pat@127.0.0.1", os::CredentialError{os::CredentialError::Kind::NotAccessible, "locked"});
       },
       "keychain error: couldn't access platform secure storage: locked"},
      {"not a URL", [](SignInTest& t) { t.m_state->server.lock()->base_url = "not a url"; }, "invalid base url: "},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    // Baseline page count, so the keychain case waits for the page from this attempt and not an
    // earlier one.
    const std::size_t pages = browser().pages_shown();
    auto reply = call("cmd_login");
    ASSERT_FALSE(reply) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.expected_prefix)) << c.name << ": " << reply.error();
    // Only the keychain case gets as far as the browser delivering a token; the others end before
    // or without a callback.
    if (c.expected_prefix.starts_with("keychain error")) {
      // The browser is not told of a sign-in whose token could not be stored.
      EXPECT_EQ(browser().wait_for_page(pages), auth::FAILED_PAGE) << c.name;
    }
    // The failure is lifted before counting, so the size below reflects what was stored and is not
    // blocked by the failing account.
    m_store.fail_account("pat@127.0.0.1", std::nullopt);
    // Nothing of the failed sign-in remains: no stored token, no edge created, no supervisor, no
    // configuration file.
    EXPECT_EQ(m_store.size(), 0u) << c.name;
    EXPECT_EQ(edge_creations(), 0u) << c.name;
    EXPECT_FALSE(m_state->supervisor.lock()->has_value()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(m_state->config_path)) << c.name;

    m_shell->open_url_error.reset();
    browser().answer = ScriptedBrowser::Answer::Token;
    m_state->services.sign_in_timing.timeout = std::chrono::seconds(10);
    m_state->server.lock()->base_url = url();
  }
}

// The injected error holds an escape sequence, a newline, a carriage return, a fake log prefix and
// 4096 bytes. stderr must get one line starting "login failed: " with the control characters
// written as \e, \n and \r and the text cut to under 2048 bytes.
TEST_F(SignInTest, TheCallbacksErrorReachesStandardErrorAsOneEscapedLine) {
  browser().answer = ScriptedBrowser::Answer::ServiceError;
  browser().set_error("\x1b[2J\n[corvane-desktop]fatal:forged\r" + std::string(4096, 'e'));
  ::testing::internal::CaptureStderr();
  // sign_in_task runs directly on the executor, so its own stderr report falls inside the capture.
  boost::asio::co_spawn(runtime::executor(), sign_in_task(m_shell->handle()), boost::asio::use_future).get();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err.starts_with("login failed: ")) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_NE(err.find("\\e[2J\\n[corvane-desktop]fatal:forged\\r"), std::string::npos) << err;
  EXPECT_LT(err.size(), 2048u) << "the service's text is cut";
  // The popup is told too, with the text as it came (the page shows it as text).
  const auto events = m_shell->emitted();
  // The popup's account_error event keeps the raw text, escape included, after "login error from
  // server: ".
  const auto failure = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "account_error"; });
  ASSERT_NE(failure, events.end());
  EXPECT_TRUE(failure->payload["message"].get<std::string>().starts_with("login error from server: \x1b[2J"));
  EXPECT_NE(m_home.debug_log().find("login: failed: login error from server: "), std::string::npos);
}

// The base carries user "jane" and a password. The browser ignores the sign-in and a 300 ms
// timeout ends it, after which the dashboard is opened; a file base then makes the dashboard
// command fail without opening anything, so exactly two addresses were opened and both drop the
// password while keeping the user name.
TEST_F(SignInTest, TheAddressHandedToTheBrowserHasNoPassword) {
  browser().answer = ScriptedBrowser::Answer::Ignore;
  m_state->services.sign_in_timing.timeout = std::chrono::milliseconds(300);
  std::string with_password = url();
  with_password.insert(with_password.find("//") + 2, "jane:pa55word@");
  m_state->server.lock()->base_url = with_password;
  (void)call("cmd_login");
  (void)call("cmd_open_dashboard");
  m_state->server.lock()->base_url = "file:///etc/passwd";
  EXPECT_FALSE(call("cmd_open_dashboard"));
  const auto opened = m_shell->opened_urls();
  ASSERT_EQ(opened.size(), 2u);
  for (const auto& address : opened) {
    EXPECT_EQ(address.find("pa55word"), std::string::npos) << address;
    EXPECT_TRUE(address.starts_with("http://jane@127.0.0.1:")) << address;
  }
}

// Before each case another server's token and a legacy "pat" entry are stored; a failure after the
// new token was stored must take out only the new one. The creations column shows how far each
// case got: the 401 and the blocked configuration write come after the edge request, while a token
// with a control byte fails as "invalid base url: " before any request is sent.
TEST_F(SignInTest, FailuresAfterTheTokenIsStoredTakeItOutAgain) {
  struct Case {
    const char* name;
    std::function<void(SignInTest&)> arrange;
    std::string expected_prefix;
    std::size_t creations;
  } cases[] = {
      {"token refused by the service", [](SignInTest& t) { t.m_service.reply("POST", "/api/v1/edges", {401, ""}); },
       "unauthorized — PAT is invalid or expired", 1},
      {"token unusable in a header", [](SignInTest& t) { t.browser().set_token("bad\x01token"); },
       "invalid base url: ", 0},
      {"configuration cannot be written", [](SignInTest& t) {
         // The configuration path becomes a directory with a child, so writing the file fails with
         // an "io: " error after the edge was created.
         std::filesystem::remove_all(t.m_state->config_path);
         std::filesystem::create_directories(t.m_state->config_path / "in-the-way");
       },
       "io: ", 1},
  };
  for (const auto& c : cases) {
    const std::size_t before = edge_creations();
    ASSERT_TRUE(auth::save_pat(m_store, "https://other.example", "keep-me"));
    m_store.set_secret(m_store.entry(auth::CREDENTIAL_SERVICE, "pat").value(), "legacy").value();
    c.arrange(*this);

    auto reply = call("cmd_login");
    ASSERT_FALSE(reply) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.expected_prefix)) << c.name << ": " << reply.error();
    EXPECT_FALSE(has_token(url())) << c.name;
    EXPECT_TRUE(legacy_token()) << c.name << ": the account stays as it was";
    EXPECT_TRUE(has_token("https://other.example")) << c.name;
    EXPECT_EQ(edge_creations() - before, c.creations) << c.name;
    EXPECT_FALSE(m_state->supervisor.lock()->has_value()) << c.name;
    // "running" is the default when no state file exists, and the final check shows the file was
    // never written.
    EXPECT_EQ(load_persisted_state().intended, "running");  // the default, never written

    // Restores the creation reply, the token and the configuration path for the next case.
    m_service.reply("POST", "/api/v1/edges", {200, CREATED});
    browser().set_token("pat-secret-1");
    std::filesystem::remove_all(m_state->config_path);
  }
  EXPECT_FALSE(std::filesystem::exists(m_home.state_file()));
}

// With the fake agent each start appends a line beginning with its process id and a tab to the
// record file. polls_with counts listing requests made with a given bearer token, which is how the
// old and new pollers are told apart.
TEST_F(SignInTest, SignInWhileConnectedReplacesTheSupervisorForTheNewEdgeAndToken) {
  const auto record = m_home.root() / "agent-starts.txt";
  m_home.env.set("CORVANE_FAKE_EDGE_RECORD", record.string());
  const bool with_agent = std::getenv("CORVANE_FAKE_EDGE") != nullptr;
  const auto agent_lines = [&] {
    std::vector<std::string> lines;
    std::istringstream in(m_home.read_file(record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto polls_with = [&](const std::string& token) {
    std::size_t n = 0;
    for (const auto& r : m_service.requests()) {
      n += r.method == "GET" && r.path == "/api/v1/edges" && r.header("Authorization") == "Bearer " + token;
    }
    return n;
  };

  ASSERT_TRUE(call("cmd_login"));
  auto first = *m_state->supervisor.lock();
  ASSERT_TRUE(first.has_value());
  if (with_agent) {
    ASSERT_TRUE(eventually([&] { return agent_lines().size() == 1; }));
  }
  ASSERT_TRUE(eventually([&] { return polls_with("pat-secret-1") > 0; }));

  // The second sign-in gets new keys and a new token, so the configuration, the store and the
  // polls all show which sign-in they came from.
  m_service.reply("POST", "/api/v1/edges", {200, R"({"code":0,"data":{"access_key":"AK-2","secret_key":"SK-2","command":""}})"});
  browser().set_token("pat-secret-2");
  ASSERT_TRUE(call("cmd_login"));
  EXPECT_EQ(edge_creations(), 2u);
  EXPECT_NE(m_home.read_file(m_state->config_path).find("AK-2"), std::string::npos);
  EXPECT_EQ(auth::load_pat(m_store, url()).value(), "pat-secret-2");

  // The old supervisor is given up; a new one runs with the new token.
  EXPECT_TRUE(first->is_retired());
  auto second = *m_state->supervisor.lock();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->is_retired());
  EXPECT_TRUE(eventually([&] { return polls_with("pat-secret-2") > 0; }));
  EXPECT_TRUE(eventually([&] { return m_home.debug_log().find("poller: supervisor retired") != std::string::npos; }));
  // Old-token polls are counted once the old poller logs its retirement; the count must not grow
  // over the next 300 ms.
  const auto old_polls = polls_with("pat-secret-1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(polls_with("pat-secret-1"), old_polls) << "the old poller still asks with the old token";

  if (with_agent) {
    // The first agent ended before the second started on the rewritten configuration.
    ASSERT_TRUE(eventually([&] { return agent_lines().size() == 2; }));
    const auto lines = agent_lines();
    // Turns a record line into /proc/<pid>, whose existence shows whether that agent process is
    // still alive.
    const auto proc = [](const std::string& line) {
      return std::filesystem::path("/proc/" + line.substr(0, line.find('\t')));
    };
    EXPECT_FALSE(std::filesystem::exists(proc(lines[0]))) << "the first agent is still running";
    EXPECT_TRUE(std::filesystem::exists(proc(lines[1])));
    EXPECT_TRUE(eventually([&] { return second->current_status() == TrayState::online(); }));
  }
}

// A sign-in that fails, whatever the step, leaves the account of the one before it as
// it was: its token, its configuration and its running supervisor.
TEST_F(SignInTest, ASecondSignInThatFailsKeepsTheFirstAccount) {
  ASSERT_TRUE(call("cmd_login"));
  auto first = *m_state->supervisor.lock();
  ASSERT_TRUE(first.has_value());
  const std::string config = m_home.read_file(m_state->config_path);
  struct Case {
    const char* name;
    ::corvane::test::Reply created;
    std::string token;
    std::string expected_prefix;
  } cases[] = {
      {"create-edge answers 500", {500, ""}, "pat-secret-2", ""},
      {"create-edge refuses the token", {401, ""}, "pat-secret-2", "unauthorized"},
      {"token unusable in a header", {200, CREATED}, "bad\x01token", "invalid base url: "},
  };
  for (const auto& c : cases) {
    // Each case scripts its own creation reply and token; the end of the loop restores the
    // successful reply.
    m_service.reply("POST", "/api/v1/edges", c.created);
    browser().set_token(c.token);
    auto reply = call("cmd_login");
    ASSERT_FALSE(reply) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.expected_prefix)) << c.name << ": " << reply.error();
    ASSERT_TRUE(has_token(url())) << c.name;
    EXPECT_EQ(auth::load_pat(m_store, url()).value(), "pat-secret-1") << c.name;
    EXPECT_EQ(m_home.read_file(m_state->config_path), config) << c.name;
    auto still = *m_state->supervisor.lock();
    ASSERT_TRUE(still.has_value()) << c.name;
    EXPECT_FALSE(first->is_retired()) << c.name;
    m_service.reply("POST", "/api/v1/edges", {200, CREATED});
  }
}

// A sign-out or a server change ends a sign-in that waits for the browser or creates
// its edge: its call answers "login was cancelled", its edge request is withdrawn, and
// nothing of it reaches the store, the files, the supervisor or the service.
TEST_F(SignInTest, SignOutAndServerChangeEndASignInInEitherPhase) {
  // A tray is created so that firing its "logout" item reaches on_tray_menu_event.
  shell::TraySpec spec;
  spec.id = "main";
  spec.on_menu_event = [](shell::App& app, const shell::MenuEvent& e) { on_tray_menu_event(app, e); };
  ASSERT_TRUE(m_shell->create_tray(std::move(spec)));
  ::corvane::test::TestService other;  // the server changed to; it must see nothing
  struct Action {
    const char* name;
    std::function<void(SignInTest&)> run;
  } actions[] = {
      {"page sign-out", [](SignInTest& t) { EXPECT_TRUE(t.call("cmd_logout")); }},
      {"tray sign-out", [](SignInTest& t) { t.m_shell->fire_menu("logout"); }},
      {"server change", [&other](SignInTest& t) {
         EXPECT_TRUE(t.call("cmd_set_server", shell::Json{{"newBaseUrl", other.base_url()}}));
       }},
  };
  enum class Phase { Browser, Edge };
  for (const Phase phase : {Phase::Browser, Phase::Edge}) {
    for (const auto& action : actions) {
      const std::string name = std::string(action.name) + (phase == Phase::Browser ? " (browser)" : " (edge)");
      // Reset each iteration because the server-change case points the settings at the other
      // service.
      m_state->server.lock()->base_url = url();
      const std::size_t opened_before = m_shell->opened_urls().size();
      const std::size_t creations_before = edge_creations();
      // In the Browser phase the browser ignores the address, so the sign-in is still waiting for
      // the callback; in the Edge phase it answers and the 3 s creation delay keeps the sign-in
      // inside its edge request.
      browser().answer = phase == Phase::Browser ? ScriptedBrowser::Answer::Ignore : ScriptedBrowser::Answer::Token;
      m_service.reply("POST", "/api/v1/edges",
                      ::corvane::test::Reply(200, CREATED).with_body_delay(std::chrono::seconds(3)));

      auto login = m_shell->invoke("cmd_login");
      if (phase == Phase::Browser) {
        // The action runs only once the sign-in has reached its phase: an address opened, or a
        // creation request recorded.
        ASSERT_TRUE(eventually([&] { return m_shell->opened_urls().size() > opened_before; })) << name;
      } else {
        ASSERT_TRUE(eventually([&] { return edge_creations() > creations_before; })) << name;
      }
      action.run(*this);
      auto ended = login.wait(std::chrono::seconds(20));
      ASSERT_TRUE(ended) << name << ": the sign-in never answered";
      ASSERT_FALSE(*ended) << name;
      EXPECT_EQ(ended->error(), "login was cancelled") << name;
      if (phase == Phase::Browser) {
        // The browser comes back late: the exchange is closed.
        browser().answer_now(m_shell->opened_urls().back(), ScriptedBrowser::Answer::Token);
      }
      // Whatever the ended sign-in still had in flight, its effects would come now.
      ASSERT_TRUE(call("cmd_get_status")) << name;
      EXPECT_EQ(m_store.size(), 0u) << name;
      EXPECT_FALSE(std::filesystem::exists(m_state->config_path)) << name;
      EXPECT_FALSE(m_state->supervisor.lock()->has_value()) << name;
      // In the Edge phase exactly one creation request went out, the one withdrawn; in the Browser
      // phase none did. No listing request means no poller ever started.
      EXPECT_EQ(edge_creations() - creations_before, phase == Phase::Edge ? 1u : 0u) << name;
      for (const auto& r : m_service.requests()) EXPECT_NE(r.method + r.path, "GET/api/v1/edges") << name;
      EXPECT_EQ(other.request_count(), 0u) << name;
    }
  }
}

// A pause asked for while a sign-in commits is applied after it, not lost under its
// "running".
TEST_F(SignInTest, PauseDuringTheCommitIsKept) {
  // Creation is delayed 1.5 s, so the pause arrives while the sign-in is still committing.
  // Intended "stopped" and a Paused tray show the pause applied after the sign-in's "running".
  m_service.reply("POST", "/api/v1/edges",
                  ::corvane::test::Reply(200, CREATED).with_body_delay(std::chrono::milliseconds(1500)));
  auto login = m_shell->invoke("cmd_login");
  ASSERT_TRUE(eventually([&] { return edge_creations() == 1; }));
  auto pause = m_shell->invoke("cmd_pause");
  auto done = login.wait(std::chrono::seconds(20));
  ASSERT_TRUE(done && *done) << (done ? done->error() : "no answer");
  ASSERT_TRUE(pause.wait(std::chrono::seconds(20)));
  EXPECT_EQ(load_persisted_state().intended, "stopped");
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(eventually([&] { return handle->current_status() == TrayState::paused(); }));
  EXPECT_EQ(call("cmd_get_status")->at("tray").dump(), R"({"kind":"Paused"})");
}

// A sign-out the store refuses keeps the user signed in and says why, on the page's
// button and on the tray's item alike.
TEST_F(SignInTest, SignOutThatTheStoreRefusesKeepsTheUserSignedIn) {
  // A tray is created so the tray's logout item can be fired below.
  shell::TraySpec spec;
  spec.id = "main";
  spec.on_menu_event = [](shell::App& app, const shell::MenuEvent& e) { on_tray_menu_event(app, e); };
  ASSERT_TRUE(m_shell->create_tray(std::move(spec)));
  ASSERT_TRUE(call("cmd_login"));
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());
  // From here the store fails every operation on the signed-in account, so sign-out cannot remove
  // the token.
  m_store.fail_account("pat@127.0.0.1", os::CredentialError{os::CredentialError::Kind::NotAccessible, "locked"});
  const std::string text = "keychain error: couldn't access platform secure storage: locked";

  // The page's command answers with the error and logs it under "cmd_logout: failed: ".
  auto reply = call("cmd_logout");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), text);
  EXPECT_NE(m_home.debug_log().find("cmd_logout: failed: " + text), std::string::npos);

  ::testing::internal::CaptureStderr();
  // The tray path has no caller to answer, so it emits account_error to the popup and writes
  // exactly one line to stderr.
  m_shell->fire_menu("logout");
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : m_shell->emitted()) {
      if (e.event == "account_error" && e.payload["message"] == text) return true;
    }
    return false;
  }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "logout failed: " + text + "\n");

  // With the failure lifted, the token, configuration and unretired supervisor show the user is
  // still signed in.
  m_store.fail_account("pat@127.0.0.1", std::nullopt);
  EXPECT_TRUE(has_token(url()));
  EXPECT_TRUE(std::filesystem::exists(m_state->config_path));
  EXPECT_FALSE(handle->is_retired());
  EXPECT_EQ(m_state->supervisor.lock()->has_value(), true);
}

// The port of the "callback" URL inside an opened address, or 0 when there is no callback or it
// has no explicit port.
std::uint16_t callback_port(const std::string& address) {
  auto parsed = url::parse(address);
  for (const auto& [k, v] : url::form_urlencoded_parse(parsed->query().value_or(""))) {
    if (k == "callback") return url::parse(v)->port_number().value_or(0);
  }
  return 0;
}

// A user who lost the browser's tab signs in again: the new sign-in ends the one that
// waits (its call answers, its port closes, so its late callback can store nothing)
// and runs as usual.
TEST_F(SignInTest, SecondSignInReplacesOneThatWaitsForTheBrowser) {
  // The first sign-in is left waiting for the browser; the second, with a different token, answers
  // normally.
  browser().answer = ScriptedBrowser::Answer::Ignore;
  auto first = m_shell->invoke("cmd_login");
  ASSERT_TRUE(eventually([&] { return m_shell->opened_urls().size() == 1; }));
  const std::string first_address = m_shell->opened_urls()[0];
  const std::uint16_t first_port = callback_port(first_address);
  ASSERT_NE(first_port, 0);

  browser().set_token("pat-secret-second");
  browser().answer = ScriptedBrowser::Answer::Token;
  auto second = m_shell->invoke("cmd_login");
  auto ended = first.wait(std::chrono::seconds(20));
  ASSERT_TRUE(ended) << "the first sign-in never answered";
  ASSERT_FALSE(*ended);
  EXPECT_EQ(ended->error(), "login was cancelled");
  // Getting no reply from the first callback port shows that the ended exchange no longer listens.
  httplib::Client late("127.0.0.1", first_port);
  EXPECT_FALSE(late.Get("/callback")) << "the first exchange still listens";

  auto done = second.wait(std::chrono::seconds(20));
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done) << done->error();
  ASSERT_EQ(m_shell->opened_urls().size(), 2u);
  EXPECT_EQ(edge_creations(), 1u);
  EXPECT_EQ(auth::load_pat(m_store, url()).value(), "pat-secret-second");

  // The first address, followed late, reaches nothing and changes nothing.
  browser().set_token("pat-secret-late");
  // The first address answered late records a page but changes neither the creation count nor the
  // stored token.
  browser().answer_now(first_address, ScriptedBrowser::Answer::Token);
  EXPECT_EQ(edge_creations(), 1u);
  EXPECT_EQ(auth::load_pat(m_store, url()).value(), "pat-secret-second");
}

// A sign-in that already has its token finishes; one started meanwhile waits for it
// before storing its own, so the configuration, the token and the agent all end up
// from the newer one, never a mix.
TEST_F(SignInTest, SignInThatHasItsTokenFinishesBeforeTheNextStoresItsOwn) {
  // The first creation is delayed 1.5 s, and the second sign-in starts once that request is
  // recorded, so the first already holds its token while the second runs.
  m_service.reply("POST", "/api/v1/edges", ::corvane::test::Reply(200, CREATED).with_body_delay(std::chrono::milliseconds(1500)));
  auto first = m_shell->invoke("cmd_login");
  ASSERT_TRUE(eventually([&] { return edge_creations() == 1; }));

  m_service.reply("POST", "/api/v1/edges",
                  {200, R"({"code":0,"data":{"access_key":"AK-2","secret_key":"SK-2","command":""}})"});
  browser().set_token("pat-secret-2");
  auto second = m_shell->invoke("cmd_login");
  auto first_done = first.wait(std::chrono::seconds(20));
  auto second_done = second.wait(std::chrono::seconds(20));
  ASSERT_TRUE(first_done && second_done);
  EXPECT_TRUE(*first_done) << first_done->error();
  EXPECT_TRUE(*second_done) << second_done->error();

  EXPECT_EQ(edge_creations(), 2u);
  EXPECT_EQ(auth::load_pat(m_store, url()).value(), "pat-secret-2");
  EXPECT_NE(m_home.read_file(m_state->config_path).find("AK-2"), std::string::npos);
  const auto posts = m_service.requests();
  std::vector<std::string> order;
  for (const auto& r : posts) {
    if (r.method == "POST") order.push_back(r.header("Authorization"));
  }
  // The POSTs came in start order; the final token, configuration and poller all belong to the
  // second sign-in.
  EXPECT_EQ(order, (std::vector<std::string>{"Bearer pat-secret-1", "Bearer pat-secret-2"}));
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : m_service.requests()) {
      if (r.method == "GET" && r.path == "/api/v1/edges" && r.header("Authorization") == "Bearer pat-secret-2") {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(SignInTest, SignOutAfterSignInStopsTheAgentAndThePoller) {
  ASSERT_TRUE(call("cmd_login"));
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());
  // What a write killed before its rename leaves: a copy with the secret key.
  const std::filesystem::path copy = m_state->config_path.string() + ".tmp-Xy12Zw";
  std::filesystem::copy_file(m_state->config_path, copy);
  ASSERT_TRUE(call("cmd_logout"));
  EXPECT_TRUE(handle->is_retired());
  EXPECT_FALSE(has_token(url()));
  EXPECT_FALSE(std::filesystem::exists(m_state->config_path));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(eventually([&] { return handle->current_status() == TrayState::paused(); }));
  // The retired poller stops asking the service with the signed-out token.
  EXPECT_TRUE(eventually([&] { return m_home.debug_log().find("poller: supervisor retired") != std::string::npos; }));
  // Once the poller logs its retirement the request count must stay put for 300 ms.
  const auto polls = m_service.request_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(m_service.request_count(), polls);
}

TEST_F(SignInTest, SignInAfterSignOutAddsASecondSupervisorBesideTheFirst) {
  ASSERT_TRUE(call("cmd_login"));
  auto first = *m_state->supervisor.lock();
  ASSERT_TRUE(call("cmd_logout"));
  ASSERT_TRUE(eventually([&] { return first->current_status() == TrayState::paused(); }));
  // Events before this index belong to the first sign-in, so only later ones are searched.
  const auto before = m_shell->emitted().size();

  ASSERT_TRUE(call("cmd_login"));
  auto second = *m_state->supervisor.lock();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->is_retired());
  // The old supervisor's bridge is still there: a status it publishes reaches the page.
  first->force_state(TrayState::error("old"));
  EXPECT_TRUE(eventually([&] {
    bool old_seen = false, new_seen = false;
    const auto events = m_shell->emitted();
    for (std::size_t i = before; i < events.size(); ++i) {
      old_seen |= events[i].payload.dump() == R"({"kind":"Error","message":"old"})";
      new_seen |= events[i].payload.dump() == R"({"kind":"Connecting"})";
    }
    return old_seen && new_seen;
  }));
}

TEST_F(SignInTest, QuitEndsTheAgentBeforeTheProgramExits) {
  // Skipped without the fake agent, since there is then no process to watch.
  if (!std::getenv("CORVANE_FAKE_EDGE")) GTEST_SKIP() << "needs the fake edge agent";
  const auto record = m_home.root() / "agent-starts.txt";
  m_home.env.set("CORVANE_FAKE_EDGE_RECORD", record.string());
  shell::TraySpec spec;
  spec.id = "main";
  spec.on_menu_event = [](shell::App& app, const shell::MenuEvent& e) { on_tray_menu_event(app, e); };
  ASSERT_TRUE(m_shell->create_tray(std::move(spec)));

  ASSERT_TRUE(call("cmd_login"));
  ASSERT_TRUE(eventually([&] { return !m_home.read_file(record).empty(); }));
  const std::string line = m_home.read_file(record);
  const std::filesystem::path proc = "/proc/" + line.substr(0, line.find('\t'));
  ASSERT_TRUE(std::filesystem::exists(proc)) << proc;

  // Quit comes from the tray; the program must exit with code 0 within 5 s, and the agent's /proc
  // entry must already be gone.
  m_shell->fire_menu("quit");
  ASSERT_TRUE(eventually([&] { return m_shell->exit_code().has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(m_shell->exit_code(), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the agent outlived the quit";
}

}  // namespace
}  // namespace corvane::app
