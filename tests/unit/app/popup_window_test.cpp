/*
 * Tests the popup's placement and auto-hide against the fake shell, whose popup records each call
 * by name and can be made to fail the calls named in failing. Placement asks available_monitors
 * first and falls back to current_monitor, then needs outer_size before it calls set_position.
 * Auto-hide works through a shared flag that arm_popup_autohide sets after its delay;
 * hide_popup_on_blur hides only on focus loss once that flag is set.
 */
#include "app/popup_window.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell/fake_shell.hpp"

namespace corvane::app {
namespace {

using testing::FakeShell;
using Ops = std::vector<std::string>;

TEST(BottomRightPlacement, SecondLaunchPlacesRestoresShowsAndFocuses) {
  auto shell = FakeShell::create();
  auto popup = shell->popup();
  popup->minimized = true;
  on_second_instance(*shell, {"corvane", "ignored"}, "/somewhere");
  EXPECT_EQ(popup->operations(),
            (Ops{"available_monitors", "outer_size", "set_position(1592,732)", "unminimize", "show", "set_focus"}));

  // No monitor or no size: left where it is.
  for (const std::set<std::string>& failing :
       {std::set<std::string>{"available_monitors", "current_monitor"}, std::set<std::string>{"outer_size"}}) {
    // Operations are cleared so each sub-case compares only its own calls.
    popup->clear_operations();
    popup->failing = failing;
    place_popup_bottom_right(*popup);
    for (const auto& op : popup->operations()) EXPECT_FALSE(op.starts_with("set_position")) << *failing.begin();
  }
  popup->failing.clear();
  // With no failures but no current monitor, placement stops after the two monitor queries and
  // never asks for the size.
  popup->monitor.reset();
  popup->clear_operations();
  place_popup_bottom_right(*popup);
  EXPECT_EQ(popup->operations(), (Ops{"available_monitors", "current_monitor"}));
}

TEST(BottomRightPlacement, StartsOnThePrimaryMonitorWhereverTheWindowWasLast) {
  auto shell = FakeShell::create();
  auto popup = shell->popup();
  // Last shown on the second monitor; the primary one is the first.
  popup->monitor = shell::Monitor{{1920, 0}, {2560, 1440}};
  popup->monitors = {shell::Monitor{{0, 0}, {1920, 1080}, 1.0, shell::PhysicalRect{{0, 0}, {1920, 1020}}, true},
                     *popup->monitor};
  // The monitor flagged primary wins over the window's own monitor, and its 1020-pixel work area
  // moves y from 732 to 712.
  place_popup_bottom_right(*popup);
  EXPECT_EQ(popup->operations(), (Ops{"available_monitors", "outer_size", "set_position(1592,712)"}));
  // The window's own monitor stands in for a list that cannot be had.
  popup->clear_operations();
  popup->failing = {"available_monitors"};
  place_popup_bottom_right(*popup);
  // With only the window's monitor, x = 1920 + 2560 - 320 - 8 = 4152, its right edge less the
  // width and the margin.
  EXPECT_EQ(popup->operations(), (Ops{"available_monitors", "current_monitor", "outer_size", "set_position(4152,1092)"}));
}

TEST(AutoHide, FocusLossHidesOnlyOnceArmed) {
  auto shell = FakeShell::create();
  auto popup = shell->popup();
  // The flag is shared so the spawned arming task and the event handler see the same value.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  popup->on_window_event([popup, armed](const shell::WindowEvent& e) { hide_popup_on_blur(e, *popup, *armed); });
  popup->visible = true;

  const AutohideTiming timing{std::chrono::milliseconds(150)};
  const auto started = std::chrono::steady_clock::now();
  runtime::spawn(arm_popup_autohide(armed, timing));

  // This runs right after the spawn, well within the 150 ms delay, so the flag is still unset.
  popup->fire_focus(false);  // before the delay: stays
  EXPECT_TRUE(popup->visible);
  while (!armed->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, timing.arm_delay);

  popup->fire_focus(true);  // gaining the focus never hides
  EXPECT_TRUE(popup->visible);
  // A Moved event carrying focused false must not hide, so only focus events count.
  popup->fire(shell::WindowEvent{shell::WindowEvent::Kind::Moved, false, {5, 5}, {}});
  EXPECT_TRUE(popup->visible);
  popup->fire_focus(false);
  EXPECT_FALSE(popup->visible);
}

}  // namespace
}  // namespace corvane::app
