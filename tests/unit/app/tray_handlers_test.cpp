#include "app/tray_handlers.hpp"

#include "app/popup_window.hpp"
#include "app/sign_in.hpp"
#include "app/supervisor_start.hpp"
#include "app_fixture/app_fixture.hpp"
#include "test_support/run_task.hpp"
#include "base/persisted_state.hpp"

namespace corvane::app {
namespace {

using testing::FakeShell;
using Ops = std::vector<std::string>;

shell::TrayIconEvent icon_event(shell::TrayIconEvent::Kind kind, shell::MouseButton button, shell::ButtonState state,
                                double x = 1800.7, double y = 1070.2) {
  return {kind, button, state, x, y, {}};
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_shell = FakeShell::create();
    m_popup = m_shell->popup();
    m_tray = std::make_shared<testing::FakeTray>(*m_shell, shell::TraySpec{});
  }
  Ops click(double x, double y) {
    m_popup->clear_operations();
    on_tray_icon_event(*m_tray, icon_event(shell::TrayIconEvent::Kind::Click, shell::MouseButton::Left,
                                           shell::ButtonState::Up, x, y));
    return m_popup->operations();
  }

  std::shared_ptr<FakeShell> m_shell;
  std::shared_ptr<testing::FakeWindow> m_popup;
  std::shared_ptr<testing::FakeTray> m_tray;
};

TEST_F(TrayIconTest, HiddenPopupOpensNextToTheClick) {
  EXPECT_EQ(click(1800.7, 1070.2),
            (Ops{"is_visible", "outer_size", "available_monitors", "set_position(1592,764)", "show", "set_focus"}));
  m_popup->visible = false;
  EXPECT_EQ(click(100, 20),
            (Ops{"is_visible", "outer_size", "available_monitors", "set_position(8,26)", "show", "set_focus"}));
}

TEST_F(TrayIconTest, PopupOpensOnTheMonitorOfTheClick) {
  // The hidden window was last on the first monitor; the click is on the second.
  m_popup->monitors = {shell::Monitor{{0, 0}, {1920, 1080}, 1.0, std::nullopt, true},
                       shell::Monitor{{1920, 0}, {2560, 1440}, 1.0, shell::PhysicalRect{{1920, 0}, {2560, 1400}}}};
  EXPECT_EQ(click(4400, 1420), (Ops{"is_visible", "outer_size", "available_monitors", "set_position(4152,1092)", "show",
                                   "set_focus"}));
}

TEST_F(TrayIconTest, AnchoredPopupTrustsOnlyScreenPoints) {
  m_popup->positioning = shell::Positioning::Anchored;
  // A point inside the host's icon: the popup keeps its corner.
  EXPECT_EQ(click(7, 15), (Ops{"is_visible", "outer_size", "available_monitors", "show", "set_focus"}));
  m_popup->visible = false;
  EXPECT_EQ(click(1800.7, 1070.2),
            (Ops{"is_visible", "outer_size", "available_monitors", "set_position(1592,764)", "show", "set_focus"}));
}

TEST_F(TrayIconTest, TheHostsActivationTokenReachesThePopupBeforeItIsPresented) {
  auto event = icon_event(shell::TrayIconEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Up);
  event.activation_token = "gnome-shell/Corvane/1234-0-host_TIME99";
  on_tray_icon_event(*m_tray, event);
  EXPECT_EQ(m_popup->operations(),
            (Ops{"is_visible", "outer_size", "available_monitors", "set_position(1592,764)",
                 "show", "set_activation_token(gnome-shell/Corvane/1234-0-host_TIME99)", "set_focus"}));
}

TEST_F(TrayIconTest, VisiblePopupIsOnlyHidden) {
  m_popup->visible = true;
  EXPECT_EQ(click(100, 20), (Ops{"is_visible", "hide"}));
}

TEST_F(TrayIconTest, FailuresDegradeAsDescribed) {
  struct Case {
    const char* name;
    std::set<std::string> failing;
    bool no_monitor;
    Ops expected;
  } cases[] = {
      // A failed visibility query counts as hidden.
      {"visibility fails", {"is_visible"}, false,
       {"is_visible", "outer_size", "available_monitors", "set_position(1592,764)", "show", "set_focus"}},
      // Without a size nothing is moved, but the popup still appears.
      {"size fails", {"outer_size"}, false, {"is_visible", "outer_size", "show", "set_focus"}},
      // The window's own monitor stands in for a monitor list that cannot be had.
      {"monitor list fails", {"available_monitors"}, false,
       {"is_visible", "outer_size", "available_monitors", "current_monitor", "set_position(1592,764)", "show",
        "set_focus"}},
      // Without bounds: centred below the click, unclamped.
      {"monitor fails", {"available_monitors", "current_monitor"}, false,
       {"is_visible", "outer_size", "available_monitors", "current_monitor", "set_position(1640,1076)", "show",
        "set_focus"}},
      {"no monitor", {}, true,
       {"is_visible", "outer_size", "available_monitors", "current_monitor", "set_position(1640,1076)", "show",
        "set_focus"}},
      {"show fails", {"show", "set_position"}, false,
       {"is_visible", "outer_size", "available_monitors", "set_position(1592,764)", "show", "set_focus"}},
  };
  for (const auto& c : cases) {
    m_popup->visible = false;
    m_popup->failing = c.failing;
    if (c.no_monitor) m_popup->monitor.reset();
    EXPECT_EQ(click(1800.7, 1070.2), c.expected) << c.name;
    m_popup->monitor = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
  }
}

TEST_F(TrayIconTest, OnlyALeftClickReleasedActs) {
  using K = shell::TrayIconEvent::Kind;
  using B = shell::MouseButton;
  using S = shell::ButtonState;
  const shell::TrayIconEvent ignored[] = {
      icon_event(K::Click, B::Right, S::Up),   icon_event(K::Click, B::Left, S::Down),
      icon_event(K::Click, B::Middle, S::Up),  icon_event(K::DoubleClick, B::Left, S::Up),
      icon_event(K::Enter, B::Left, S::Up),    icon_event(K::Move, B::Left, S::Up),
      icon_event(K::Leave, B::Left, S::Up),
  };
  for (const auto& e : ignored) on_tray_icon_event(*m_tray, e);
  EXPECT_TRUE(m_popup->operations().empty());
}

TEST(TrayIconNoPopup, ClickAndSecondLaunchDoNothing) {
  auto shell = FakeShell::create(FakeShell::PopupWindow::None);
  testing::FakeTray tray(*shell, shell::TraySpec{});
  on_tray_icon_event(tray, icon_event(shell::TrayIconEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Up));
  on_second_instance(*shell, {"corvane", "--x"}, "/tmp");
  EXPECT_EQ(shell->popup(), nullptr);
}


using test::DEFAULT_URL;

class TrayMenuTest : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    register_state();
    shell::TraySpec spec;
    spec.id = "main";
    spec.on_menu_event = [](shell::App& app, const shell::MenuEvent& e) { on_tray_menu_event(app, e); };
    ASSERT_TRUE(m_shell->create_tray(std::move(spec)));
  }
  void TearDown() override { (void)take_and_stop_supervisor(*m_state); }

  void start() { testing::run_task(start_supervisor(m_shell, *m_state, *lock_edge_binary(*m_state), m_state->config_path, std::nullopt)); }
};

TEST_F(TrayMenuTest, UnknownIdsDoNothing) {
  for (const char* id : {"Quit", "QUIT", "quit ", "Pause", "", "settings"}) m_shell->fire_menu(id);
  EXPECT_FALSE(m_shell->exit_code().has_value());
  EXPECT_FALSE(std::filesystem::exists(m_home.state_file()));
  EXPECT_TRUE(m_shell->opened_urls().empty());
}

// The popup's placement at start: bottom right of a 1920 x 1080 monitor, 8 px from the
// right edge and 48 px above the bottom one.
TEST_F(TrayMenuTest, OpenShowsAHiddenPopupAtTheStartPositionAndOnlyFocusesAVisibleOne) {
  auto popup = m_shell->popup();
  popup->visible = false;
  popup->clear_operations();
  m_shell->fire_menu("open");
  EXPECT_EQ(popup->operations(), (Ops{"is_visible", "available_monitors", "outer_size", "set_position(1592,732)",
                                      "unminimize", "show", "set_focus"}));
  EXPECT_TRUE(popup->visible);
  EXPECT_TRUE(popup->focused);

  popup->clear_operations();
  popup->focused = false;
  m_shell->fire_menu("open");
  EXPECT_EQ(popup->operations(), (Ops{"is_visible", "set_focus"}));
  EXPECT_TRUE(popup->visible);
  EXPECT_TRUE(popup->focused);
}

TEST_F(TrayMenuTest, PauseResumeAndDashboardRunTheCommands) {
  m_shell->fire_menu("pause");
  EXPECT_TRUE(eventually([] { return load_persisted_state().intended == "stopped"; }));
  m_shell->fire_menu("resume");
  EXPECT_TRUE(eventually([] { return load_persisted_state().intended == "running"; }));
  m_shell->fire_menu("dashboard");
  EXPECT_TRUE(eventually([&] { return !m_shell->opened_urls().empty(); }));
  EXPECT_EQ(m_shell->opened_urls(), (std::vector<std::string>{"http://127.0.0.1:9/dashboard/"}));
  m_shell->open_url_error = "no browser";
  m_shell->fire_menu("dashboard");  // the failure is dropped silently
  EXPECT_FALSE(m_shell->exit_code().has_value());
}

TEST_F(TrayMenuTest, QuitWithoutSupervisorExitsAtOnce) {
  m_shell->fire_menu("quit");
  EXPECT_EQ(m_shell->exit_code(), std::optional<int>(0));
}

TEST_F(TrayMenuTest, QuitStopsAndRetiresTheSupervisorBeforeExiting) {
  start();
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());
  m_shell->fire_menu("quit");
  EXPECT_FALSE(m_state->supervisor.lock()->has_value());
  EXPECT_TRUE(handle->is_retired());
  ASSERT_TRUE(eventually([&] { return m_shell->exit_code().has_value(); }));
  EXPECT_EQ(m_shell->exit_code(), std::optional<int>(0));
  EXPECT_EQ(handle->current_status(), TrayState::paused());
}

TEST_F(TrayMenuTest, SignOutRemovesTokenConfigurationAndSupervisor) {
  store_token(DEFAULT_URL);
  ASSERT_TRUE(auth::save_pat(m_store, "https://corvane.example", "default-token"));
  write_config();
  m_home.write_state(R"({"intended":"running","edge_id":null,"base_url":"x","locale":null})");
  const std::string state_before = state_json();
  start();
  auto handle = *m_state->supervisor.lock();
  ASSERT_TRUE(handle.has_value());

  auto reply = call("cmd_logout");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  EXPECT_FALSE(m_state->supervisor.lock()->has_value());
  EXPECT_TRUE(handle->is_retired());
  EXPECT_FALSE(has_token(DEFAULT_URL));
  // The legacy entry goes too; other servers' tokens stay.
  EXPECT_FALSE(m_store.peek(auth::CREDENTIAL_SERVICE, "pat").has_value());
  EXPECT_TRUE(m_store.peek(auth::CREDENTIAL_SERVICE, "pat@corvane.example").has_value());
  EXPECT_FALSE(std::filesystem::exists(m_state->config_path));
  EXPECT_EQ(state_json(), state_before);

  // Nothing left to sign out of: still a success.
  EXPECT_TRUE(call("cmd_logout"));
}

TEST_F(TrayMenuTest, LogoutMenuItemSignsOut) {
  store_token(DEFAULT_URL);
  write_config();
  m_shell->fire_menu("logout");
  EXPECT_TRUE(eventually([&] { return !has_token(DEFAULT_URL) && !std::filesystem::exists(m_state->config_path); }));
}

TEST_F(TrayMenuTest, LoginMenuItemOpensTheSignInPage) {
  m_state->services.sign_in_timing.timeout = std::chrono::milliseconds(300);
  ::testing::internal::CaptureStderr();
  m_shell->fire_menu("login");
  ASSERT_TRUE(eventually([&] { return !m_shell->opened_urls().empty(); }));
  EXPECT_TRUE(m_shell->opened_urls().front().starts_with("http://127.0.0.1:9/dashboard/cli-auth?"))
      << m_shell->opened_urls().front();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("login failed: login timed out\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace corvane::app
