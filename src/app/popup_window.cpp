#include "app/popup_window.hpp"

#include "access/call_site.hpp"

namespace corvane::app {

std::optional<shell::Monitor> monitor_of(shell::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) return std::nullopt;
  return *monitor;
}

std::shared_ptr<shell::Window> get_popup_window(shell::App& app) { return app.get_window(access::POPUP_WINDOW_LABEL); }

namespace {

std::vector<shell::Monitor> monitors_of(shell::Window& window) {
  auto monitors = window.available_monitors();
  if (!monitors) return {};
  return std::move(*monitors);
}

}  // namespace

void place_popup_bottom_right(shell::Window& popup) {
  // The start position is the same whichever monitor the hidden window was last on.
  auto monitor = primary_monitor(monitors_of(popup));
  if (!monitor) monitor = monitor_of(popup);
  if (!monitor) return;
  auto size = popup.outer_size();
  if (!size) return;
  (void)popup.set_position(bottom_right_popup_position(*monitor, *size));
}

void place_popup_at_click(shell::Window& popup, double pointer_x, double pointer_y) {
  auto size = popup.outer_size();
  if (!size) return;
  const auto monitors = monitors_of(popup);
  const shell::PhysicalPosition click{pointer_to_pixel(pointer_x), pointer_to_pixel(pointer_y)};
  const auto positioning = popup.positioning();
  if (positioning && *positioning == shell::Positioning::Anchored && !looks_like_screen_point(click, monitors)) {
    // A point inside the host's icon says nothing of where the tray is; the popup
    // keeps the corner it is anchored at.
    return;
  }
  // The monitor that holds the click, not the one the hidden window was last on.
  auto monitor = monitor_at(monitors, click);
  if (!monitor) monitor = monitor_of(popup);
  (void)popup.set_position(click_popup_position(pointer_x, pointer_y, *size, monitor));
}

void reveal_popup_bottom_right(shell::Window& popup) {
  place_popup_bottom_right(popup);
  (void)popup.unminimize();
  (void)popup.show();
  (void)popup.set_focus();
}

void on_second_instance(shell::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  auto popup = get_popup_window(app);
  if (!popup) return;
  reveal_popup_bottom_right(*popup);
}

void hide_popup_on_blur(const shell::WindowEvent& event, shell::Window& popup, const std::atomic<bool>& autohide_armed) {
  if (event.kind != shell::WindowEvent::Kind::Focused || event.focused) return;
  if (!autohide_armed.load(std::memory_order_relaxed)) return;
  (void)popup.hide();
}

runtime::Task<void> arm_popup_autohide(std::shared_ptr<std::atomic<bool>> autohide_armed, AutohideTiming timing) {
  co_await runtime::sleep(timing.arm_delay);
  autohide_armed->store(true, std::memory_order_relaxed);
}

}  // namespace corvane::app
