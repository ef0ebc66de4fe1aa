#include "app/setup.hpp"

#include <fstream>
#include <future>

#include <fmt/format.h>

#include "app/edge_binary.hpp"
#include "app_fixture/app_fixture.hpp"
#include "base/build_config.hpp"
#include "base/persisted_state.hpp"

namespace corvane::app {
namespace {

using Ops = std::vector<std::string>;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { m_shell = testing::FakeShell::create(); }
  void TearDown() override {
    if (auto* state = m_shell->try_state<AppState>()) (void)take_and_stop_supervisor(*state);
  }

  // Runs the hook and gives its error (if any) and what it wrote to standard error.
  std::pair<std::optional<std::string>, std::string> run_setup() {
    ::testing::internal::CaptureStderr();
    auto error = m_shell->run_setup(
        [this](shell::App& app) { return setup_app(app, test::fast_services(m_store)); });
    if (!error) settle();
    return {error, ::testing::internal::GetCapturedStderr()};
  }
  // Waits for the work the hook queued (it borrows this fixture's store).
  void settle() {
    std::promise<void> done;
    auto finished = done.get_future();
    run_in_order(*m_shell, [](std::promise<void>& d) -> runtime::Task<void> {
      d.set_value();
      co_return;
    }(done));
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  }
  AppState& state() { return *m_shell->try_state<AppState>(); }
  std::string menu_text(std::size_t index) {
    const auto& entries = m_shell->tray()->spec().menu.entries();
    return std::get<shell::MenuItem>(entries.at(index)).text;
  }

  test::TempHome m_home;
  auth::MemoryCredentialStore m_store;
  std::shared_ptr<testing::FakeShell> m_shell;
};

TEST_F(SetupTest, ServerSettingsFromStateAndEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> base_env, manager_env;
    const char* base_url;
    const char* manager_addr;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, "https://saved.example", "saved.example:30012"},
      {"empty override", "", "", "https://saved.example", "saved.example:30012"},
      {"base only moves the manager", "https://env.example:8443", std::nullopt, "https://env.example:8443",
       "env.example:30012"},
      {"both", "http://10.1.2.3", "mgr.example:1", "http://10.1.2.3", "mgr.example:1"},
      // Trimmed as the popup's server setting is, but not validated.
      {"unvalidated", " not a url ", std::nullopt, "not a url", "corvane.example:30012"},
      {"white space and slashes", "\u00A0 http://127.0.0.1:9/// \t", std::nullopt, "http://127.0.0.1:9",
       "127.0.0.1:30012"},
      {"white space only", " \u3000 ", std::nullopt, "https://saved.example", "saved.example:30012"},
      {"invalid UTF-8 ignored", "https://\xff", std::nullopt, "https://saved.example", "saved.example:30012"},
  };
  for (const auto& c : cases) {
    m_shell = testing::FakeShell::create();
    m_home.write_state(R"({"intended":"running","edge_id":null,"base_url":"https://saved.example","locale":null})");
    c.base_env ? m_home.env.set("CORVANE_BASE_URL", *c.base_env) : m_home.env.unset("CORVANE_BASE_URL");
    c.manager_env ? m_home.env.set("CORVANE_MANAGER_ADDR", *c.manager_env) : m_home.env.unset("CORVANE_MANAGER_ADDR");
    auto [error, err] = run_setup();
    ASSERT_FALSE(error) << c.name << ": " << *error;
    const ServerSettings s = copy_server_settings(state());
    EXPECT_EQ(s.base_url, c.base_url) << c.name;
    EXPECT_EQ(s.manager_addr, c.manager_addr) << c.name;
    EXPECT_NE(err.find(fmt::format("[corvane-desktop] base_url={} manager_addr={} (override via CORVANE_BASE_URL / "
                                   "CORVANE_MANAGER_ADDR)\n",
                                   c.base_url, c.manager_addr)),
              std::string::npos)
        << c.name << "\n" << err;
    EXPECT_EQ(load_persisted_state().base_url, "https://saved.example") << c.name;
    EXPECT_EQ(state().config_path, m_home.data_dir() / "corvane-edge.yaml");
    EXPECT_EQ(state().log_file, m_home.log_dir() / "corvane-edge.log");
    (void)take_and_stop_supervisor(state());
  }
}

TEST_F(SetupTest, TheStartUpLineShowsEnvironmentValuesTamedAndNoPassword) {
  struct Case {
    const char* name;
    std::string base_env, manager_env;
    std::string shown;
  } cases[] = {
      {"password", "https://jane:pa55word@env.example/", "mgr.example:1",
       "base_url=https://jane@env.example/ manager_addr=mgr.example:1 "},
      {"forged line", "https://env.example\n[corvane-desktop] fatal: x", "m\x1b[2J",
       "base_url=https://env.example\\n[corvane-desktop] fatal: x manager_addr=m\\e[2J "},
  };
  for (const auto& c : cases) {
    m_shell = testing::FakeShell::create();
    m_home.env.set("CORVANE_BASE_URL", c.base_env);
    m_home.env.set("CORVANE_MANAGER_ADDR", c.manager_env);
    auto [error, err] = run_setup();
    ASSERT_FALSE(error) << c.name << ": " << *error;
    EXPECT_NE(err.find("[corvane-desktop] " + c.shown), std::string::npos) << c.name << "\n" << err;
    EXPECT_EQ(err.find("pa55word"), std::string::npos) << c.name;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(err.find("\n[corvane-desktop] fatal"), std::string::npos) << c.name;
    (void)take_and_stop_supervisor(state());
  }
}

TEST_F(SetupTest, MenuLanguageFromStoredLocaleOrEnvironment) {
  struct Case {
    const char* locale_json;
    std::map<std::string, std::string> env;
    const char* first_item;
  } cases[] = {
      {R"("en")", {{"LANG", "zh_CN.UTF-8"}}, "Open Corvane"},
      {R"("zh")", {}, "打开 Corvane"},
      {R"("")", {{"LANG", "zh_CN.UTF-8"}}, "Open Corvane"},
      {"null", {{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, "打开 Corvane"},
      {"null", {{"LANG", "ZH_CN"}}, "Open Corvane"},
      {"null", {{"LANG", "z"}}, "Open Corvane"},
  };
  for (const auto& c : cases) {
    m_shell = testing::FakeShell::create();
    m_home.write_state(std::string(R"({"intended":"running","edge_id":null,"base_url":"x","locale":)") +
                       c.locale_json + "}");
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) m_home.env.unset(name);
    for (const auto& [k, v] : c.env) m_home.env.set(k, v);
    ASSERT_FALSE(run_setup().first);
    const auto tray = m_shell->tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->spec().id, "main");
    EXPECT_EQ(tray->spec().tooltip, "Corvane");
    EXPECT_EQ(tray->spec().menu.entries().size(), 10u);
    EXPECT_EQ(menu_text(0), c.first_item) << c.locale_json;
  }
}

TEST_F(SetupTest, ShowsThePopupAndArmsAutoHideLater) {
  ASSERT_FALSE(run_setup().first);
  auto popup = m_shell->popup();
  EXPECT_EQ(popup->operations(), (Ops{"available_monitors", "outer_size", "set_position(1592,732)", "show", "set_focus"}));
  EXPECT_TRUE(popup->visible);
  EXPECT_EQ(popup->handler_count(), 1u);
  popup->fire_focus(false);  // right after start: stays
  EXPECT_TRUE(popup->visible);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  popup->fire_focus(false);
  EXPECT_FALSE(popup->visible);
}

TEST_F(SetupTest, StartsTheSupervisorOnlyWithTokenAndConfiguration) {
  struct Case {
    bool token, config, starts;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  m_home.env.set("CORVANE_BASE_URL", test::DEFAULT_URL);
  for (const auto& c : cases) {
    m_shell = testing::FakeShell::create();
    (void)auth::delete_pat(m_store, test::DEFAULT_URL);
    std::filesystem::remove(m_home.data_dir() / "corvane-edge.yaml");
    if (c.token) {
      ASSERT_TRUE(auth::save_pat(m_store, test::DEFAULT_URL, "t"));
    }
    if (c.config) {
      std::filesystem::create_directories(m_home.data_dir());
      std::ofstream(m_home.data_dir() / "corvane-edge.yaml") << "x";
    }
    m_shell->set_command_handler([](shell::App& app, shell::Invocation& call) { return handle_invoke(app, call); });
    ASSERT_FALSE(run_setup().first);
    // The page's first status call, queued after the start, already sees the supervisor.
    auto status = m_shell->invoke("cmd_get_status").wait();
    ASSERT_TRUE(status && *status);
    // Without a supervisor a stored token reads as Paused.
    const std::string tray = (**status)["tray"]["kind"];
    if (c.starts) {
      EXPECT_NE(tray, "Paused");
    } else {
      EXPECT_EQ(tray, c.token ? "Paused" : "LoggedOut") << c.token << c.config;
    }
    EXPECT_EQ(state().supervisor.lock()->has_value(), c.starts) << c.token << c.config;
    EXPECT_TRUE(m_shell->popup()->visible);
    (void)take_and_stop_supervisor(state());
  }
}

TEST_F(SetupTest, FailuresEndSetupWithTheirText) {
  m_shell->create_tray_error = "no status notifier";
  EXPECT_EQ(run_setup().first, std::optional<std::string>("no status notifier"));

  // The data folder's parent is a file: the system's error text.
  m_shell = testing::FakeShell::create();
  std::ofstream(m_home.root() / "blocker") << "x";
  m_home.env.set("XDG_CONFIG_HOME", (m_home.root() / "blocker").string());
  auto error = run_setup().first;
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("(os error 20)"), std::string::npos) << *error;
  EXPECT_FALSE(m_shell->try_state<AppState>());
}

TEST_F(SetupTest, TheDataAndLogFoldersArePrivateAndOlderOpenOnesAreNarrowed) {
  namespace fs = std::filesystem;
  fs::create_directories(m_home.data_dir());
  fs::permissions(m_home.data_dir(), fs::perms(0755));
  ASSERT_FALSE(run_setup().first);
  for (const fs::path& folder : {m_home.data_dir(), m_home.log_dir()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  }
}

// A client killed while it wrote the configuration left a copy with the secret key.
TEST_F(SetupTest, TemporaryCopiesOfTheConfigurationDoNotOutliveTheStart) {
  namespace fs = std::filesystem;
  fs::create_directories(m_home.data_dir());
  const fs::path config = m_home.data_dir() / "corvane-edge.yaml";
  const fs::path copy = m_home.data_dir() / "corvane-edge.yaml.tmp-q7Rk2p";
  std::ofstream(config) << "secret_key: kept\n";
  std::ofstream(copy) << "secret_key: left\n";
  ASSERT_FALSE(run_setup().first);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(m_home.read_file(config), "secret_key: kept\n");
}

TEST_F(SetupTest, WithoutPopupWindowSetupStillSucceeds) {
  m_shell = testing::FakeShell::create(testing::FakeShell::PopupWindow::None);
  EXPECT_FALSE(run_setup().first);
  EXPECT_TRUE(m_shell->tray());
}

TEST_F(SetupTest, AgentReportGoesToStandardErrorAndIntoTheState) {
  m_shell->resource_folder = m_home.root() / "install";
  auto [error, err] = run_setup();
  ASSERT_FALSE(error);
  const auto first = m_home.root() / "install" / "resources" / EDGE_BINARY_NAME;
  if (!std::filesystem::exists(std::filesystem::path(build::DEV_APP_DIR) / "resources" / EDGE_BINARY_NAME)) {
    EXPECT_NE(err.find("edge binary NOT FOUND"), std::string::npos) << err;
    EXPECT_EQ(*lock_edge_binary(state()), first);
  }
}

}  // namespace
}  // namespace corvane::app
