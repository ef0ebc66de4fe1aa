#pragma once

// An in-memory desktop shell for tests of the program's handlers: it records every
// window operation, emitted event, opened address and page reply, and lets a test
// fire the tray, menu, focus and second-launch events that a user would cause.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/dispatch.hpp"
#include "shell/run_shell.hpp"

namespace corvane::testing {

class FakeShell;

// A window whose operations run at once on the calling thread: the shell's own
// rules (the checks, keeping a resized window on its monitor) run as in the real
// shell, and the hooks only record and change the fields below.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label);

  // --- configuration (set before the code under test runs) ---
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool maximized = false;
  shell::PhysicalSize size{320, 300};
  shell::PhysicalPosition position{0, 0};
  std::optional<shell::Monitor> monitor = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
  // Every monitor of the display; empty means only `monitor`, as the primary one.
  std::vector<shell::Monitor> monitors;
  shell::Positioning positioning = shell::Positioning::Screen;
  // Operation names ("is_visible", "outer_size", "current_monitor", "available_monitors", "set_position",
  // "show", "hide", "unminimize", "set_focus", "set_activation_token", "set_size", "start_dragging",
  // "toggle_maximize") that fail with a ShellError.
  std::set<std::string> failing;

  // --- record: every operation in call order, e.g. "show", "set_position(1592,764)",
  // "set_size(320x240)", "set_activation_token(TOKEN)" (queries included: "is_visible", "outer_size", ...); a resize
  // that keeps the window on its monitor is followed by the "set_position" it took ---
  std::vector<std::string> operations() const;
  void clear_operations();

  // Delivers a window event to the registered handlers, as the main loop would.
  void fire(const shell::WindowEvent& event);
  void fire_focus(bool focused);
  using shell::Window::handler_count;

 private:
  // shell::Window
  Result<bool, shell::ShellError> is_visible_impl() override;
  Result<shell::PhysicalSize, shell::ShellError> outer_size_impl() override;
  Result<std::optional<shell::Monitor>, shell::ShellError> current_monitor_impl() override;
  Result<std::vector<shell::Monitor>, shell::ShellError> available_monitors_impl() override;
  shell::Positioning positioning_impl() override { return positioning; }
  Result<void, shell::ShellError> set_position_impl(shell::PhysicalPosition position) override;
  Result<void, shell::ShellError> show_impl() override;
  Result<void, shell::ShellError> hide_impl() override;
  Result<void, shell::ShellError> unminimize_impl() override;
  Result<void, shell::ShellError> set_focus_impl() override;
  Result<void, shell::ShellError> set_activation_token_impl(const std::string& token) override;
  Result<shell::ResizedFrame, shell::ShellError> set_size_impl(shell::LogicalSize size) override;
  Result<void, shell::ShellError> start_dragging_impl() override;
  Result<void, shell::ShellError> toggle_maximize_impl() override;

  Result<void, shell::ShellError> record(std::string operation, const char* name);

  mutable std::mutex m_mutex;
  std::vector<std::string> m_operations;
};

class FakeTray final : public shell::Tray {
 public:
  FakeTray(shell::App& app, shell::TraySpec spec) : m_app(app), m_spec(std::move(spec)) {}
  const std::string& id() const override { return m_spec.id; }
  shell::App& app() override { return m_app; }
  const shell::TraySpec& spec() const { return m_spec; }

 private:
  shell::App& m_app;
  shell::TraySpec m_spec;
};

// The answer a page call got, filled in from whichever thread answered it.
class FakeReply {
 public:
  // Waits up to `timeout` for the answer; nullopt when none came.
  std::optional<shell::InvokeResult> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool answered() const;
  // Number of times the shell was asked to deliver an answer (always at most 1).
  int answer_count() const;

  struct State;
  std::shared_ptr<State> m_state;
};

struct EmittedEvent {
  std::string event;
  shell::Json payload;
};

class FakeShell final : public shell::App {
 public:
  // The context's popup window is created, hidden, like the real shell does before
  // the setup hook runs; pass false for a shell without windows.
  enum class PopupWindow { Create, None };
  static std::shared_ptr<FakeShell> create(PopupWindow popup = PopupWindow::Create);

  std::shared_ptr<FakeWindow> add_window(std::string label);
  std::shared_ptr<FakeWindow> popup() const;

  // --- configuration ---
  std::optional<std::filesystem::path> resource_folder = std::filesystem::path("/opt/corvane");
  std::optional<std::string> open_url_error;    // text open_url fails with, when set
  std::optional<std::string> create_tray_error;  // text create_tray fails with, when set
  shell::RgbaImage icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  // The opener's scope for the page's "plugin:opener|open_url" (the table's default).
  std::vector<std::string> opener_prefixes{"mailto:", "tel:", "http://", "https://"};
  // Judges the page's "plugin:" calls. Unset, every one is let through to the shell's
  // own implementation; shell::access_policy_from(table).refuse_builtin judges them
  // by the generated access table instead.
  std::function<std::optional<std::string>(std::string_view, const access::CallSite&)> refuse_builtin;

  // --- driving the shell as the real one would ---
  // Runs the setup hook as run_shell does; gives its error text, if any.
  std::optional<std::string> run_setup(const shell::SetupHook& hook);
  void set_command_handler(shell::CommandHandler handler) { m_handler = std::move(handler); }
  // Makes one page call through the real dispatch, on this thread (the main thread
  // of the test), from `site` (by default the popup's own local page).
  FakeReply invoke(std::string command, shell::Json args = shell::Json::object(),
                   access::CallSite site = popup_site());
  static access::CallSite popup_site();

  void fire_menu(std::string id);
  void fire_tray_icon(const shell::TrayIconEvent& event);
  // A left click released at (x, y), as a panel's activation gives it.
  void fire_tray_click(double x, double y);
  void set_second_instance_handler(shell::SecondInstanceHandler handler) { m_second = std::move(handler); }
  void fire_second_instance(std::vector<std::string> args, std::string cwd);

  // Runs the functions posted with post_to_main, in order, including those they post;
  // gives how many ran.
  std::size_t run_posted();
  // Waits up to `timeout` until something is posted, then runs what is queued.
  std::size_t wait_and_run_posted(std::chrono::milliseconds timeout);

  // --- records (safe to read from any thread) ---
  std::vector<EmittedEvent> emitted() const;
  // Waits until at least `count` events were emitted.
  bool wait_for_emitted(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  std::shared_ptr<FakeTray> tray() const;

  // shell::App
  Result<void, shell::ShellError> emit(std::string_view event, const shell::Json& payload) override;
  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  void request_exit(int code) override;
  Result<std::filesystem::path, shell::ShellError> resource_dir() const override;
  Result<void, shell::ShellError> open_url(std::string_view url) override;
  void post_to_main(std::function<void()> fn) override;
  Result<std::shared_ptr<shell::Tray>, shell::ShellError> create_tray(shell::TraySpec spec) override;
  const shell::RgbaImage& default_window_icon() const override { return icon; }

 private:
  FakeShell() = default;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> m_windows;
  std::vector<EmittedEvent> m_emitted;
  std::vector<std::string> m_opened;
  std::optional<int> m_exit_code;
  std::deque<std::function<void()>> m_posted;
  std::shared_ptr<FakeTray> m_tray;
  shell::CommandHandler m_handler;
  shell::SecondInstanceHandler m_second;
};

}  // namespace corvane::testing
