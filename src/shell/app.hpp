#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/event_registry.hpp"
#include "shell/geometry.hpp"
#include "shell/invocation.hpp"
#include "shell/json.hpp"
#include "shell/shell_error.hpp"
#include "shell/state_registry.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace corvane::shell {

class App;

// A copy of the application handle, for tasks that outlive the call that started them.
using AppHandle = std::shared_ptr<App>;

// The running desktop application as the program's code sees it. One exists per
// process; the desktop backend makes it, tests use FakeShell.
//
// Threads: the setup hook, the command handler (for the calls it runs at once), the
// tray and window handlers and the second-instance callback all run on the main
// thread. emit(), request_exit(), open_url(), post_to_main() and the state registry
// may be used from any thread; windows and the tray belong to the main thread (see
// Window).
class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  AppHandle handle() { return shared_from_this(); }

  // State objects by type (see StateRegistry).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return m_states.manage<T>(std::move(value));
  }
  template <class T>
  T* try_state() const {
    return m_states.try_get<T>();
  }

  // The pages' subscriptions, kept here so every backend delivers events alike.
  EventRegistry& events() { return m_events; }

  // Sends `payload` as the event `event` to every listener of every page. Fails
  // only for a name that is not a valid event name; delivery itself happens later
  // on the main thread.
  virtual Result<void, ShellError> emit(std::string_view event, const Json& payload) = 0;

  // The window with that label, or nullptr.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Ends the event loop; the process then ends with `code`.
  virtual void request_exit(int code) = 0;

  // The folder the program's shipped resources are in.
  virtual Result<std::filesystem::path, ShellError> resource_dir() const = 0;

  // Opens `url` with the system's default handler. This is the native side's own
  // opener; the page's "plugin:opener|open_url" additionally checks the opener's scope.
  virtual Result<void, ShellError> open_url(std::string_view url) = 0;

  // Runs `fn` on the main thread, after the current event.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Makes the tray icon with its menu; the shell keeps it for the life of the process.
  // Main thread only.
  virtual Result<std::shared_ptr<Tray>, ShellError> create_tray(TraySpec spec) = 0;

  // The application context's default window icon (32 x 32 RGBA).
  virtual const RgbaImage& default_window_icon() const = 0;

 private:
  StateRegistry m_states;
  EventRegistry m_events;
};

// Answers one page call of the program's own commands (names without "plugin:").
// Returns false for a name it does not take; the shell then rejects the call with
// its not-found error. A command that runs later moves the Invocation into its task
// and answers it there.
using CommandHandler = std::function<bool(App&, Invocation&)>;

// Runs once on the main thread after the "popup" window exists (hidden) and before
// any user event is handled. An error text ends the program.
using SetupHook = std::function<TextResult(App&)>;

// The running instance's side of a second launch: that launch's arguments (its
// program path first) and working directory.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

}  // namespace corvane::shell
