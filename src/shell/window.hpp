#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/geometry.hpp"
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

// One native window with its page. Operations belong on the main thread; a call made
// on another thread is carried over to the main loop and waits there for its result,
// so prefer App::post_to_main for anything that needs more than one operation.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<bool, ShellError> is_visible() = 0;
  // The window's size with its frame, in physical pixels.
  virtual Result<PhysicalSize, ShellError> outer_size() = 0;
  // The monitor the window is on; nullopt when the system cannot tell.
  virtual Result<std::optional<Monitor>, ShellError> current_monitor() = 0;
  // Moves the window's outer top-left corner to a point in physical pixels.
  virtual Result<void, ShellError> set_position(PhysicalPosition position) = 0;
  virtual Result<void, ShellError> show() = 0;
  virtual Result<void, ShellError> hide() = 0;
  virtual Result<void, ShellError> unminimize() = 0;
  virtual Result<void, ShellError> set_focus() = 0;

  // The page's own operations.
  // Resizes the content; a window that would then reach past its monitor's right or
  // bottom edge moves left or up just enough (never past the left or top edge).
  virtual Result<void, ShellError> set_size(LogicalSize size) = 0;
  // Starts a window move that follows the pointer while the primary button is held.
  virtual Result<void, ShellError> start_dragging() = 0;
  virtual Result<void, ShellError> toggle_maximize() = 0;

  // Adds a handler for this window's events; handlers run on the main thread in the
  // order they were added and stay for the life of the window.
  virtual void on_window_event(WindowEventHandler handler) = 0;
};

}  // namespace corvane::shell
