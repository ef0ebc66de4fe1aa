#include "app/commands.hpp"

#include <fstream>
#include <functional>

#include "app_fixture/app_fixture.hpp"
#include "memory_credential_store/gated_credential_store.hpp"
#include "app/popup_window.hpp"
#include "app/tray_handlers.hpp"
#include "base/persisted_state.hpp"

namespace corvane::app {
namespace {

using test::AppFixture;
using test::DEFAULT_URL;

class CommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    register_state();
  }

  // A supervisor whose loop never runs: its status stays what the test makes it.
  edge::SupervisorHandle register_idle_supervisor() {
    m_idle.emplace(edge::create_supervisor(m_home.root() / "agent", m_state->config_path,
                                           m_home.log_dir() / "corvane-edge-supervisor.log", Intent::Running,
                                           m_state->services.supervisor_timing));
    auto handle = m_idle->make_handle();
    *m_state->supervisor.lock() = handle;
    return handle;
  }

  shell::Json status() {
    auto reply = call("cmd_get_status");
    EXPECT_TRUE(reply);
    return reply ? *reply : shell::Json();
  }

  std::optional<edge::EdgeSupervisor> m_idle;
};

TEST_F(CommandsTest, GetStatusTrayFollowsSupervisorThenToken) {
  EXPECT_EQ(status().dump(),
            R"({"tray":{"kind":"LoggedOut"},"logged_in":false,"cli_hits":[],"base_url":"http://127.0.0.1:9","locale":null})");

  store_token(DEFAULT_URL);
  EXPECT_EQ(status()["tray"].dump(), R"({"kind":"Paused"})");
  EXPECT_EQ(status()["logged_in"], true);

  // A registered supervisor's cell starts at LoggedOut, whatever the token says.
  auto handle = register_idle_supervisor();
  EXPECT_EQ(status()["tray"].dump(), R"({"kind":"LoggedOut"})");
  EXPECT_EQ(status()["logged_in"], true);

  handle.force_state(TrayState::error("edge exited cleanly"));
  EXPECT_EQ(status()["tray"].dump(), R"({"kind":"Error","message":"edge exited cleanly"})");

  // The token gone, the supervisor still speaks for the status.
  ASSERT_TRUE(auth::delete_pat(m_store, DEFAULT_URL));
  handle.force_state(TrayState::online());
  const auto s = status();
  EXPECT_EQ(s["tray"].dump(), R"({"kind":"Online"})");
  EXPECT_EQ(s["logged_in"], false);
}

// A locked store, or one whose unlock prompt was dismissed, is not "signed out": the
// popup shows the store's text and offers to sign in, and once it can be read again
// the next status call and Resume find the token.
TEST_F(CommandsTest, UnreadableStoreIsAnErrorUntilItCanBeReadAgain) {
  store_token(DEFAULT_URL);
  write_config();
  const os::CredentialError locked{os::CredentialError::Kind::NotAccessible, "the collection is locked"};
  m_store.fail_account("pat@127.0.0.1", locked);
  const std::string text = "keychain error: couldn't access platform secure storage: the collection is locked";

  auto s = status();
  EXPECT_EQ(s["tray"]["kind"], "Error");
  EXPECT_EQ(s["tray"]["message"], text);
  EXPECT_EQ(s["logged_in"], false) << "the page offers to sign in";
  EXPECT_TRUE(call("cmd_resume"));
  EXPECT_FALSE(m_state->supervisor.lock()->has_value());

  m_store.fail_account("pat@127.0.0.1", std::nullopt);
  s = status();
  EXPECT_EQ(s["tray"].dump(), R"({"kind":"Paused"})");
  EXPECT_EQ(s["logged_in"], true);
  EXPECT_TRUE(call("cmd_resume"));
  EXPECT_TRUE(m_state->supervisor.lock()->has_value());

  // A supervisor that runs keeps speaking for the status, with its buttons.
  m_store.fail_account("pat@127.0.0.1", locked);
  s = status();
  // The test's agent does not exist, so the supervisor's own status may already be its
  // spawn error: what must not show is the store's.
  EXPECT_NE(s["tray"].value("message", ""), text) << s.dump();
  EXPECT_EQ(s["logged_in"], true);
  m_store.fail_account("pat@127.0.0.1", std::nullopt);
  // Its loop must be over before the next test reads the debug log.
  auto handle = take_and_stop_supervisor(*m_state);
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(handle->wait_agent_ended());
}

TEST_F(CommandsTest, GetStatusReportsLocaleAsStoredAndLogsBeforeProbing) {
  struct Case {
    const char* state_json;
    const char* locale_json;
    const char* log_form;
  } cases[] = {
      {R"({"intended":"running","edge_id":null,"base_url":"x","locale":null})", "null", "locale=None"},
      {R"({"intended":"running","edge_id":null,"base_url":"x","locale":"fr"})", R"("fr")", R"(locale=Some("fr"))"},
      {R"({"intended":"running","edge_id":null,"base_url":"x","locale":"zh"})", R"("zh")", R"(locale=Some("zh"))"},
      // The Debug form's escapes appear once: one backslash each, never doubled.
      {R"({"intended":"running","edge_id":null,"base_url":"x","locale":"a\\b\nc\"d"})", R"("a\\b\nc\"d")",
       R"(locale=Some("a\\b\nc\"d"))"},
  };
  std::ofstream(m_home.root() / "probe-bin") << "x";
  m_state->services.cli_probes.binaries = {m_home.root() / "probe-bin"};
  for (const auto& c : cases) {
    m_home.write_state(c.state_json);
    const auto s = status();
    EXPECT_EQ(s["locale"].dump(), c.locale_json);
    EXPECT_EQ(s["cli_hits"].dump(),
              R"([{"kind":"binary","detail":")" + (m_home.root() / "probe-bin").string() + R"("}])");
    // The service address shown is the one in effect, not the one in state.json.
    EXPECT_EQ(s["base_url"], DEFAULT_URL);
    EXPECT_NE(m_home.debug_log().find(std::string("cmd_get_status: tray=LoggedOut logged_in=false "
                                                  "base_url=http://127.0.0.1:9 ") + c.log_form),
              std::string::npos)
        << m_home.debug_log();
  }
  EXPECT_EQ(m_home.debug_log().find("probe-bin"), std::string::npos);
}

TEST_F(CommandsTest, PauseWithoutSupervisorPersistsOnly) {
  EXPECT_TRUE(call("cmd_pause"));
  EXPECT_EQ(load_persisted_state().intended, "stopped");
  const std::string log = m_home.debug_log();
  const auto invoked = log.find("cmd_pause: invoked");
  const auto present = log.find("cmd_pause: supervisor present=false");
  const auto persisted = log.find("cmd_pause: persisted Stopped");
  EXPECT_TRUE(invoked < present && present < persisted) << log;
  EXPECT_TRUE(m_shell->emitted().empty());
}

TEST_F(CommandsTest, PauseAndResumeSignalARegisteredSupervisor) {
  auto handle = register_idle_supervisor();
  auto statuses = handle.subscribe_status();

  EXPECT_TRUE(call("cmd_pause"));
  EXPECT_EQ(handle.current_status(), TrayState::paused());
  EXPECT_EQ(load_persisted_state().intended, "stopped");
  EXPECT_NE(m_home.debug_log().find("cmd_pause: supervisor present=true"), std::string::npos);

  EXPECT_TRUE(call("cmd_resume"));
  EXPECT_EQ(handle.current_status(), TrayState::connecting());
  EXPECT_EQ(load_persisted_state().intended, "running");
  EXPECT_NE(m_home.debug_log().find("cmd_resume: supervisor_present=true; persisted Running"), std::string::npos);
  EXPECT_EQ(m_home.debug_log().find("spawning fresh supervisor"), std::string::npos);

  // The forced statuses went out on the supervisor's channel, in order.
  auto first = statuses.try_recv();
  auto second = statuses.try_recv();
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(**first, TrayState::paused());
  EXPECT_EQ(**second, TrayState::connecting());
}

TEST_F(CommandsTest, ResumeWithoutSupervisorStartsOneOnlyWithConfigAndToken) {
  struct Case {
    const char* name;
    bool config;
    bool token;
    bool starts;
  } cases[] = {
      {"neither", false, false, false},
      {"token only", false, true, false},
      {"config only", true, false, false},
      {"both", true, true, true},
  };
  for (const auto& c : cases) {
    (void)take_and_stop_supervisor(*m_state);
    std::filesystem::remove(m_state->config_path);
    (void)auth::delete_pat(m_store, DEFAULT_URL);
    std::filesystem::remove(m_home.log_dir() / "corvane-desktop-debug.log");
    if (c.config) write_config();
    if (c.token) store_token(DEFAULT_URL);

    EXPECT_TRUE(call("cmd_resume")) << c.name;
    EXPECT_EQ(load_persisted_state().intended, "running") << c.name;
    EXPECT_EQ(m_state->supervisor.lock()->has_value(), c.starts) << c.name;
    EXPECT_EQ(m_home.debug_log().find("cmd_resume: spawning fresh supervisor") != std::string::npos, c.starts) << c.name;
    EXPECT_NE(m_home.debug_log().find("cmd_resume: supervisor_present=false; persisted Running"), std::string::npos);
  }
}

TEST_F(CommandsTest, SetLocaleAcceptsOnlyExactCodes) {
  struct Case {
    const char* locale;
    std::optional<std::string> error;
  } cases[] = {
      {"en", std::nullopt},
      {"zh", std::nullopt},
      {"EN", "unsupported locale: EN"},
      {"en-US", "unsupported locale: en-US"},
      {" en", "unsupported locale:  en"},
      {"", "unsupported locale: "},
  };
  for (const auto& c : cases) {
    const auto before = load_persisted_state().locale;
    auto reply = call("cmd_set_locale", {{"locale", c.locale}});
    if (c.error) {
      ASSERT_FALSE(reply) << c.locale;
      EXPECT_EQ(reply.error(), *c.error);
      EXPECT_EQ(load_persisted_state().locale, before) << c.locale;
    } else {
      ASSERT_TRUE(reply) << c.locale;
      EXPECT_TRUE(reply->is_null());
      EXPECT_EQ(load_persisted_state().locale, std::optional<std::string>(c.locale));
    }
  }
}

TEST_F(CommandsTest, OpenDashboardJoinsThePathAfterTheBaseUrlsSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:9", "http://127.0.0.1:9/dashboard/"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/dashboard/"},
      {"http://127.0.0.1:9/base///", "http://127.0.0.1:9/base/dashboard/"},
  };
  for (const auto& [base, opened] : cases) {
    lock_server_settings(*m_state)->base_url = base;
    EXPECT_TRUE(call("cmd_open_dashboard")) << base;
    ASSERT_FALSE(m_shell->opened_urls().empty());
    EXPECT_EQ(m_shell->opened_urls().back(), opened) << base;
  }

  m_shell->open_url_error = "no handler for https";
  auto reply = call("cmd_open_dashboard");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "no handler for https");
}

TEST_F(CommandsTest, StatusLogLineAndDashboardAddressCarryNoPassword) {
  lock_server_settings(*m_state)->base_url = "http://jane:pa55word@127.0.0.1:9";
  EXPECT_TRUE(call("cmd_get_status"));
  EXPECT_TRUE(call("cmd_open_dashboard"));
  EXPECT_NE(m_home.debug_log().find("base_url=http://jane@127.0.0.1:9/ "), std::string::npos) << m_home.debug_log();
  EXPECT_EQ(m_home.debug_log().find("pa55word"), std::string::npos);
  EXPECT_EQ(m_shell->opened_urls(), std::vector<std::string>{"http://jane@127.0.0.1:9/dashboard/"});

  // Only a web address is handed to the opener, and never as raw text.
  for (const char* base : {"file:///etc", "javascript:alert(1)//", "not a url"}) {
    lock_server_settings(*m_state)->base_url = base;
    EXPECT_FALSE(call("cmd_open_dashboard")) << base;
  }
  EXPECT_EQ(m_shell->opened_urls().size(), 1u);
}

TEST_F(CommandsTest, DispatchTakesOnlyTheEightNames) {
  for (const char* name : {"CMD_GET_STATUS", "cmd_get_status ", "cmd_Pause", "cmd_quit", "get_status"}) {
    auto reply = call(name);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), shell::command_not_found_text(name)) << name;
  }
  // A missing or non-text argument is the shell's answer; nothing runs.
  for (const auto& args : {shell::Json::object(), shell::Json{{"locale", 5}}}) {
    auto reply = call("cmd_set_locale", args);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("locale"), std::string::npos) << reply.error();
  }
  auto server = call("cmd_set_server", {{"newBaseUrl", nullptr}});
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().find("newBaseUrl"), std::string::npos) << server.error();
  EXPECT_FALSE(std::filesystem::exists(m_home.state_file()));
}

// The status call that waits on the store leaves the main thread free: the tray
// still toggles the popup, the dashboard still opens, and the pause given after the
// call (from the page or from the tray menu) waits its turn, so the status call after
// it sees it.
TEST_F(CommandsTest, StoreWaitsLeaveTheMainThreadFreeAndKeepTheOrder) {
  struct Case {
    const char* name;
    std::function<std::optional<testing::FakeReply>(testing::FakeShell&)> pause;
  } cases[] = {
      {"page", [](testing::FakeShell& shell) { return std::optional(shell.invoke("cmd_pause")); }},
      {"tray menu",
       [](testing::FakeShell& shell) {
         shell.fire_menu("pause");
         return std::optional<testing::FakeReply>();
       }},
  };
  shell::TraySpec spec;
  spec.id = "main";
  spec.on_icon_event = [](shell::Tray& tray, const shell::TrayIconEvent& e) { on_tray_icon_event(tray, e); };
  spec.on_menu_event = [](shell::App& app, const shell::MenuEvent& e) { on_tray_menu_event(app, e); };
  ASSERT_TRUE(m_shell->create_tray(std::move(spec)));
  store_token(DEFAULT_URL);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth::GatedCredentialStore gated(m_store);
    m_state->services.credentials = &gated;
    auto handle = register_idle_supervisor();
    persist_intent(Intent::Running);
    m_shell->popup()->visible = false;

    auto first = m_shell->invoke("cmd_get_status");
    ASSERT_TRUE(eventually([&] { return gated.waiting() == 1; }));
    auto pause = c.pause(*m_shell);
    auto second = m_shell->invoke("cmd_get_status");

    m_shell->fire_tray_click(1800, 1070);
    EXPECT_TRUE(m_shell->popup()->visible);
    m_shell->fire_tray_click(1800, 1070);
    EXPECT_FALSE(m_shell->popup()->visible);

    // Opening the dashboard changes nothing the others read: it does not wait its turn.
    auto dashboard = m_shell->invoke("cmd_open_dashboard").wait();
    EXPECT_TRUE(dashboard && *dashboard);

    // Nothing behind the waiting call has run yet.
    EXPECT_EQ(gated.waiting(), 1u);
    EXPECT_FALSE(first.answered());
    EXPECT_FALSE(second.answered());
    if (pause) {
      EXPECT_FALSE(pause->answered());
    }
    EXPECT_EQ(load_persisted_state().intended, "running");
    EXPECT_EQ(handle.current_status(), TrayState::logged_out());

    gated.open();
    auto before = first.wait();
    auto after = second.wait();
    ASSERT_TRUE(before && *before && after && *after);
    EXPECT_EQ((**before)["tray"].dump(), R"({"kind":"LoggedOut"})");
    EXPECT_EQ((**after)["tray"].dump(), R"({"kind":"Paused"})");
    EXPECT_EQ(load_persisted_state().intended, "stopped");
    if (pause) {
      auto paused = pause->wait();
      EXPECT_TRUE(paused && *paused);
    }
    m_state->services.credentials = &m_store;
    m_idle.reset();
    m_state->supervisor.lock()->reset();
  }
}

TEST(CommandsWithoutState, AnsweredWithTheShellsError) {
  auto shell = testing::FakeShell::create();
  shell->set_command_handler([](shell::App& app, shell::Invocation& call) { return handle_invoke(app, call); });
  for (const char* name : {"cmd_get_status", "cmd_pause", "cmd_resume", "cmd_open_dashboard", "cmd_login",
                           "cmd_logout"}) {
    auto reply = shell->invoke(name).wait();
    ASSERT_TRUE(reply) << name;
    ASSERT_FALSE(*reply) << name;
    EXPECT_EQ(reply->error(), shell::state_not_registered_text(name, "state")) << name;
  }
}

}  // namespace
}  // namespace corvane::app
