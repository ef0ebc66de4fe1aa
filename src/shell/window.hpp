#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/geometry.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_error.hpp"

namespace corvane::shell {

struct WindowEvent {
  enum class Kind { Focused, Moved, Resized };
  Kind kind = Kind::Focused;
  bool focused = false;         // Focused: whether the window now has the focus
  PhysicalPosition position;    // Moved: the new outer position
  PhysicalSize size;            // Resized: the new inner size
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

// What a backend reports of a resize it has made: the outer frame's top-left corner,
// the outer size the window takes once the resize is applied (frame included), and
// the monitor it is on (nullopt when the system cannot tell).
struct ResizedFrame {
  PhysicalPosition position;
  PhysicalSize outer_size;
  std::optional<Monitor> monitor;
};

// One native window with its page. Operations belong on the main thread; a call made
// on another thread is carried over to the main loop and waits there for its result,
// so prefer App::post_to_main for anything that needs more than one operation.
//
// The public operations are the same for every backend: they check their arguments,
// carry the call over to the main thread and apply the rules every window keeps, then
// leave the native part to the backend's hook of the same name (`show` → `show_impl`).
// Hooks run on the main thread only.
class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return m_label; }

  Result<bool, ShellError> is_visible();
  // The window's size with its frame, in physical pixels.
  Result<PhysicalSize, ShellError> outer_size();
  // The monitor the window is on; nullopt when the system cannot tell.
  Result<std::optional<Monitor>, ShellError> current_monitor();
  // Every monitor of the display, the primary one marked, with its work area where
  // the system tells it.
  Result<std::vector<Monitor>, ShellError> available_monitors();
  // How set_position reaches the screen (see Positioning).
  Result<Positioning, ShellError> positioning();
  // Moves the window's outer top-left corner to a point in physical pixels.
  Result<void, ShellError> set_position(PhysicalPosition position);
  Result<void, ShellError> show();
  Result<void, ShellError> hide();
  Result<void, ShellError> unminimize();
  Result<void, ShellError> set_focus();
  // Hands the window the activation token of the user's action that opens it, so that
  // a compositor that checks such tokens lets the next show and focus take effect.
  Result<void, ShellError> set_activation_token(std::string token);

  // The page's own operations.
  // Resizes the content; a window that would then reach past its monitor's right or
  // bottom edge moves left or up just enough (never past the left or top edge).
  Result<void, ShellError> set_size(LogicalSize size);
  // Starts a window move that follows the pointer while the primary button is held.
  Result<void, ShellError> start_dragging();
  Result<void, ShellError> toggle_maximize();

  // Adds a handler for this window's events; handlers run on the main thread in the
  // order they were added and stay for the life of the window.
  void on_window_event(WindowEventHandler handler);

 protected:
  Window(std::string label, const MainThread& main_thread)
      : m_label(std::move(label)), m_main_thread(main_thread) {}

  // Runs the handlers, in the order they were added; the backend calls it on the main
  // thread for each event of its native window.
  void deliver(const WindowEvent& event);
  std::size_t handler_count() const;

  virtual Result<bool, ShellError> is_visible_impl() = 0;
  virtual Result<PhysicalSize, ShellError> outer_size_impl() = 0;
  virtual Result<std::optional<Monitor>, ShellError> current_monitor_impl() = 0;
  virtual Result<std::vector<Monitor>, ShellError> available_monitors_impl() = 0;
  virtual Positioning positioning_impl() { return Positioning::Screen; }
  virtual Result<void, ShellError> set_position_impl(PhysicalPosition position) = 0;
  virtual Result<void, ShellError> show_impl() = 0;
  virtual Result<void, ShellError> hide_impl() = 0;
  virtual Result<void, ShellError> unminimize_impl() = 0;
  virtual Result<void, ShellError> set_focus_impl() = 0;
  // The token is not empty.
  virtual Result<void, ShellError> set_activation_token_impl(const std::string& token) = 0;
  // Resizes the content to `size` (finite, not negative) and reports the frame; the
  // base then keeps the window on its monitor through set_position_impl.
  virtual Result<ResizedFrame, ShellError> set_size_impl(LogicalSize size) = 0;
  virtual Result<void, ShellError> start_dragging_impl() = 0;
  virtual Result<void, ShellError> toggle_maximize_impl() = 0;

 private:
  // Runs `fn` on the main thread and gives its result, or an error once the loop is gone.
  template <class Fn>
  auto on_main(Fn&& fn) -> decltype(fn());

  std::string m_label;
  const MainThread& m_main_thread;
  mutable std::mutex m_handlers_mutex;
  std::vector<WindowEventHandler> m_handlers;
};

}  // namespace corvane::shell
