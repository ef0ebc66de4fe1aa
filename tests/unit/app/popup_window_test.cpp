#include "app/popup_window.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell/fake_shell.hpp"

namespace corvane::app {
namespace {

using testing::FakeShell;
using Ops = std::vector<std::string>;

shell::TrayIconEvent icon_event(shell::TrayIconEvent::Kind kind, shell::MouseButton button, shell::ButtonState state,
                                double x = 1800.7, double y = 1070.2) {
  return {kind, button, state, x, y};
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
            (Ops{"is_visible", "outer_size", "current_monitor", "set_position(1592,764)", "show", "set_focus"}));
  m_popup->visible = false;
  EXPECT_EQ(click(100, 20),
            (Ops{"is_visible", "outer_size", "current_monitor", "set_position(8,26)", "show", "set_focus"}));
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
       {"is_visible", "outer_size", "current_monitor", "set_position(1592,764)", "show", "set_focus"}},
      // Without a size nothing is moved, but the popup still appears.
      {"size fails", {"outer_size"}, false, {"is_visible", "outer_size", "show", "set_focus"}},
      // Without bounds: centred below the click, unclamped.
      {"monitor fails", {"current_monitor"}, false,
       {"is_visible", "outer_size", "current_monitor", "set_position(1640,1076)", "show", "set_focus"}},
      {"no monitor", {}, true,
       {"is_visible", "outer_size", "current_monitor", "set_position(1640,1076)", "show", "set_focus"}},
      {"show fails", {"show", "set_position"}, false,
       {"is_visible", "outer_size", "current_monitor", "set_position(1592,764)", "show", "set_focus"}},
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

TEST(BottomRightPlacement, SecondLaunchPlacesRestoresShowsAndFocuses) {
  auto shell = FakeShell::create();
  auto popup = shell->popup();
  popup->minimized = true;
  on_second_instance(*shell, {"corvane", "ignored"}, "/somewhere");
  EXPECT_EQ(popup->operations(),
            (Ops{"current_monitor", "outer_size", "set_position(1592,732)", "unminimize", "show", "set_focus"}));

  // No monitor or no size: left where it is.
  for (const char* failing : {"current_monitor", "outer_size"}) {
    popup->clear_operations();
    popup->failing = {failing};
    place_popup_bottom_right(*popup);
    for (const auto& op : popup->operations()) EXPECT_FALSE(op.starts_with("set_position")) << failing;
  }
  popup->failing.clear();
  popup->monitor.reset();
  popup->clear_operations();
  place_popup_bottom_right(*popup);
  EXPECT_EQ(popup->operations(), (Ops{"current_monitor"}));
}

TEST(AutoHide, FocusLossHidesOnlyOnceArmed) {
  auto shell = FakeShell::create();
  auto popup = shell->popup();
  auto armed = std::make_shared<std::atomic<bool>>(false);
  popup->on_window_event([popup, armed](const shell::WindowEvent& e) { hide_popup_on_blur(e, *popup, *armed); });
  popup->visible = true;

  const AutohideTiming timing{std::chrono::milliseconds(150)};
  const auto started = std::chrono::steady_clock::now();
  runtime::spawn(arm_popup_autohide(armed, timing));

  popup->fire_focus(false);  // before the delay: stays
  EXPECT_TRUE(popup->visible);
  while (!armed->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, timing.arm_delay);

  popup->fire_focus(true);  // gaining the focus never hides
  EXPECT_TRUE(popup->visible);
  popup->fire(shell::WindowEvent{shell::WindowEvent::Kind::Moved, false, {5, 5}, {}});
  EXPECT_TRUE(popup->visible);
  popup->fire_focus(false);
  EXPECT_FALSE(popup->visible);
}

}  // namespace
}  // namespace corvane::app
