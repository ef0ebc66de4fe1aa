/*
 * The window operations hand their hooks to on_main, which runs them on the main thread through
 * MainThread::call and turns a stopped loop into an error. set_size checks its input and keeps the
 * window on its monitor in that same call. Event handlers sit in a mutex-guarded list that deliver
 * copies before running.
 */
#include "shell/window.hpp"

#include <cmath>
#include <utility>

namespace corvane::shell {
namespace {

ShellError main_loop_gone() { return ShellError{"the main loop has stopped"}; }

// Zero passes; negative values, NaN and infinities do not.
bool is_valid_length(double value) { return std::isfinite(value) && value >= 0; }

}  // namespace

template <class Fn>
auto Window::on_main(Fn&& fn) -> decltype(fn()) {
  auto result = m_main_thread.call(std::forward<Fn>(fn));
  // An empty optional means the loop stopped before the call ran; the ShellError converts into
  // whichever Result the hook gives.
  if (!result) return main_loop_gone();
  return std::move(*result);
}

Result<bool, ShellError> Window::is_visible() {
  return on_main([this] { return is_visible_impl(); });
}

Result<PhysicalSize, ShellError> Window::outer_size() {
  return on_main([this] { return outer_size_impl(); });
}

Result<std::optional<Monitor>, ShellError> Window::current_monitor() {
  return on_main([this] { return current_monitor_impl(); });
}

Result<std::vector<Monitor>, ShellError> Window::available_monitors() {
  return on_main([this] { return available_monitors_impl(); });
}

Result<Positioning, ShellError> Window::positioning() {
  // positioning_impl gives a plain Positioning, so the return type is spelled out for it to become
  // the Result that on_main returns.
  return on_main([this]() -> Result<Positioning, ShellError> { return positioning_impl(); });
}

Result<void, ShellError> Window::set_position(PhysicalPosition position) {
  return on_main([this, position] { return set_position_impl(position); });
}

Result<void, ShellError> Window::show() {
  return on_main([this] { return show_impl(); });
}

Result<void, ShellError> Window::hide() {
  return on_main([this] { return hide_impl(); });
}

Result<void, ShellError> Window::unminimize() {
  return on_main([this] { return unminimize_impl(); });
}

Result<void, ShellError> Window::set_focus() {
  return on_main([this] { return set_focus_impl(); });
}

Result<void, ShellError> Window::set_activation_token(std::string token) {
  // An empty token succeeds without reaching the main thread, which is what lets the hook assume a
  // non-empty one.
  if (token.empty()) return {};
  return on_main([this, token = std::move(token)] { return set_activation_token_impl(token); });
}

Result<void, ShellError> Window::set_size(LogicalSize size) {
  // A backend turns the size into whole pixels; NaN or infinity has no such value.
  if (!is_valid_length(size.width) || !is_valid_length(size.height)) {
    return ShellError{"invalid window size"};
  }
  return on_main([this, size]() -> Result<void, ShellError> {
    // Resize and correction run in one main-thread call, so no other queued operation falls
    // between them.
    auto frame = set_size_impl(size);
    if (!frame) return frame.error();
    // A window placed against the bottom right corner (the popup) that grows would
    // otherwise reach past the screen's edge.
    if (!frame->monitor) return {};
    const PhysicalPosition kept = keep_on_monitor(frame->position, frame->outer_size, *frame->monitor);
    // With a 1920x1080 monitor at (0,0) and no work area, a frame at (1500,700) grown to 500x400
    // goes to (1420,680); an unchanged position skips the move.
    if (kept == frame->position) return {};
    return set_position_impl(kept);
  });
}

Result<void, ShellError> Window::start_dragging() {
  return on_main([this] { return start_dragging_impl(); });
}

Result<void, ShellError> Window::toggle_maximize() {
  return on_main([this] { return toggle_maximize_impl(); });
}

void Window::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(m_handlers_mutex);
  m_handlers.push_back(std::move(handler));
}

void Window::deliver(const WindowEvent& event) {
  // A handler may add another; the copy keeps that from invalidating this loop.
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(m_handlers_mutex);
    handlers = m_handlers;
  }
  // The lock is released before handlers run, so a handler may call on_window_event; one added now
  // first runs at the next event.
  for (const auto& handler : handlers) handler(event);
}

std::size_t Window::handler_count() const {
  std::lock_guard lock(m_handlers_mutex);
  return m_handlers.size();
}

}  // namespace corvane::shell
