#include "app/popup_window.hpp"

#include "access/call_site.hpp"

namespace corvane::app {

std::optional<shell::Monitor> monitor_of(shell::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) return std::nullopt;
  return *monitor;
}

std::shared_ptr<shell::Window> get_popup_window(shell::App& app) { return app.get_window(access::POPUP_WINDOW_LABEL); }

void place_popup_bottom_right(shell::Window& popup) {
  auto monitor = monitor_of(popup);
  if (!monitor) return;
  auto size = popup.outer_size();
  if (!size) return;
  (void)popup.set_position(bottom_right_popup_position(*monitor, *size));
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
