/*
 * Implements the test shell in three parts. FakeWindow runs each window operation on the calling
 * thread, records it and updates its public fields. FakeReply holds the answer a page call gets.
 * FakeShell keeps windows, emitted events, opened addresses, posted functions and the tray behind
 * one mutex. invoke builds an Invocation whose responder writes into a fresh FakeReply state, then
 * hands it to the shell's real dispatch with a policy made from the shell's configuration fields.
 * One condition variable, m_changed, is signalled on every posted function, emitted event and exit
 * request.
 */
#include "fake_shell/fake_shell.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "access/call_site.hpp"

namespace corvane::testing {

using shell::ShellError;

// ---------------------------------------------------------------- FakeWindow

namespace {

// Every thread counts as the main one: an operation runs where it is called, as the
// tests drive the shell from their own thread.
const shell::MainThread& inline_main_thread() {
  // Built once on first use; the function given here runs each job at once on the caller's thread
  // instead of queueing it.
  static const shell::MainThread main_thread([](std::function<void()> fn) { fn(); });
  return main_thread;
}

}  // namespace

FakeWindow::FakeWindow(std::string label) : shell::Window(std::move(label), inline_main_thread()) {}

std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(m_mutex);
  return m_operations;
}

void FakeWindow::clear_operations() {
  std::lock_guard lock(m_mutex);
  m_operations.clear();
}

// The operation is recorded before the failure check, so a failing operation still shows in
// operations(). Callers change their field only on success: with "show" in failing, show_impl
// records "show", returns "show failed" and leaves visible false.
Result<void, ShellError> FakeWindow::record(std::string operation, const char* name) {
  std::lock_guard lock(m_mutex);
  m_operations.push_back(std::move(operation));
  if (failing.contains(name)) {
    return ShellError{fmt::format("{} failed", name)};
  }
  return {};
}

void FakeWindow::fire(const shell::WindowEvent& event) { deliver(event); }

// The field is set before delivery, so a handler reading the window's fields sees the new focus.
void FakeWindow::fire_focus(bool now_focused) {
  focused = now_focused;
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::Focused;
  event.focused = now_focused;
  fire(event);
}

Result<bool, ShellError> FakeWindow::is_visible_impl() {
  if (auto r = record("is_visible", "is_visible"); !r) return r.error();
  return visible;
}

Result<shell::PhysicalSize, ShellError> FakeWindow::outer_size_impl() {
  if (auto r = record("outer_size", "outer_size"); !r) return r.error();
  return size;
}

Result<std::optional<shell::Monitor>, ShellError> FakeWindow::current_monitor_impl() {
  if (auto r = record("current_monitor", "current_monitor"); !r) return r.error();
  return monitor;
}

Result<std::vector<shell::Monitor>, ShellError> FakeWindow::available_monitors_impl() {
  if (auto r = record("available_monitors", "available_monitors"); !r) return r.error();
  // Explicit monitors win; otherwise the current monitor is reported alone as primary, and with no
  // monitor the list is empty.
  if (!monitors.empty()) return monitors;
  std::vector<shell::Monitor> all;
  if (monitor) {
    all.push_back(*monitor);
    all.back().primary = true;
  }
  return all;
}

Result<void, ShellError> FakeWindow::set_position_impl(shell::PhysicalPosition p) {
  auto r = record(fmt::format("set_position({},{})", p.x, p.y), "set_position");
  if (r) position = p;
  return r;
}

Result<void, ShellError> FakeWindow::show_impl() {
  auto r = record("show", "show");
  if (r) visible = true;
  return r;
}

Result<void, ShellError> FakeWindow::hide_impl() {
  auto r = record("hide", "hide");
  if (r) visible = false;
  return r;
}

Result<void, ShellError> FakeWindow::unminimize_impl() {
  auto r = record("unminimize", "unminimize");
  if (r) minimized = false;
  return r;
}

Result<void, ShellError> FakeWindow::set_focus_impl() {
  auto r = record("set_focus", "set_focus");
  if (r) focused = true;
  return r;
}

Result<void, ShellError> FakeWindow::set_activation_token_impl(const std::string& token) {
  return record(fmt::format("set_activation_token({})", token), "set_activation_token");
}

Result<shell::ResizedFrame, ShellError> FakeWindow::set_size_impl(shell::LogicalSize s) {
  if (auto r = record(fmt::format("set_size({}x{})", s.width, s.height), "set_size"); !r) return r.error();
  // Logical size is scaled by the monitor's factor and truncated to whole pixels: 320x240 at
  // factor 1.5 gives 480x360, and with no monitor the factor is 1. The position is not changed
  // here.
  const double scale = monitor ? monitor->scale_factor : 1.0;
  size = {static_cast<std::uint32_t>(s.width * scale), static_cast<std::uint32_t>(s.height * scale)};
  return shell::ResizedFrame{position, size, monitor};
}

Result<void, ShellError> FakeWindow::start_dragging_impl() { return record("start_dragging", "start_dragging"); }

Result<void, ShellError> FakeWindow::toggle_maximize_impl() {
  auto r = record("toggle_maximize", "toggle_maximize");
  if (r) maximized = !maximized;
  return r;
}

// ---------------------------------------------------------------- FakeReply

struct FakeReply::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Only the first answer is kept; count rises on every respond, so a second answer shows as a
  // count of 2 while result stays the first.
  std::optional<shell::InvokeResult> result;
  int count = 0;
};

namespace {

// It shares the State with the FakeReply, so an answer from any thread reaches the test's reply,
// even after invoke has returned.
class FakeResponder final : public shell::Responder {
 public:
  explicit FakeResponder(std::shared_ptr<FakeReply::State> state) : m_state(std::move(state)) {}
  void respond(shell::InvokeResult result) override {
    std::lock_guard lock(m_state->mutex);
    ++m_state->count;
    if (!m_state->result) m_state->result = std::move(result);
    m_state->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeReply::State> m_state;
};

}  // namespace

// Returns at once if already answered; after a timeout with no answer the result is still empty,
// giving nullopt.
std::optional<shell::InvokeResult> FakeReply::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_state->mutex);
  m_state->changed.wait_for(lock, timeout, [&] { return m_state->result.has_value(); });
  return m_state->result;
}

bool FakeReply::answered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->result.has_value();
}

int FakeReply::answer_count() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->count;
}

// ---------------------------------------------------------------- FakeShell

std::shared_ptr<FakeShell> FakeShell::create(PopupWindow popup) {
  // The constructor is private, so make_shared cannot reach it and the object is built with new.
  std::shared_ptr<FakeShell> shell(new FakeShell());
  if (popup == PopupWindow::Create) {
    shell->add_window(std::string(access::POPUP_WINDOW_LABEL));
  }
  return shell;
}

std::shared_ptr<FakeWindow> FakeShell::add_window(std::string label) {
  auto window = std::make_shared<FakeWindow>(label);
  std::lock_guard lock(m_mutex);
  m_windows[std::move(label)] = window;
  return window;
}

std::shared_ptr<FakeWindow> FakeShell::popup() const {
  std::lock_guard lock(m_mutex);
  const auto it = m_windows.find(access::POPUP_WINDOW_LABEL);
  return it == m_windows.end() ? nullptr : it->second;
}

std::optional<std::string> FakeShell::run_setup(const shell::SetupHook& hook) {
  auto result = hook(*this);
  if (result) return std::nullopt;
  return result.error();
}

access::CallSite FakeShell::popup_site() {
  return access::CallSite{std::string(access::POPUP_WINDOW_LABEL), std::string(access::POPUP_WINDOW_LABEL),
                         access::PageKind::Local, "corvane://localhost/"};
}

FakeReply FakeShell::invoke(std::string command, shell::Json args, access::CallSite site) {
  FakeReply reply;
  // A fresh State per call keeps the answers of separate invokes apart.
  reply.m_state = std::make_shared<FakeReply::State>();
  shell::Invocation call(std::move(command), std::move(args), std::move(site),
                         std::make_shared<FakeResponder>(reply.m_state));
  shell::AccessPolicy policy;
  // With no judge set by the test, every "plugin:" call is allowed.
  policy.refuse_builtin = refuse_builtin ? refuse_builtin
                                         : [](std::string_view, const access::CallSite&) -> std::optional<std::string> {
    return std::nullopt;
  };
  policy.opener_allows = [prefixes = opener_prefixes](std::string_view url) {
    for (const auto& p : prefixes) {
      if (url.starts_with(p)) return true;
    }
    return false;
  };
  shell::dispatch_invocation(*this, std::move(call), policy, m_handler);
  // The reply is returned whether or not the answer has come yet; callers learn it through wait or
  // answered.
  return reply;
}

void FakeShell::fire_menu(std::string id) {
  // The tray is copied out under the lock and the callback runs without it, so a menu handler can
  // call back into the shell without blocking on this non-recursive mutex.
  auto tray = this->tray();
  if (tray && tray->spec().on_menu_event) tray->spec().on_menu_event(*this, shell::MenuEvent{std::move(id)});
}

void FakeShell::fire_tray_icon(const shell::TrayIconEvent& event) {
  auto tray = this->tray();
  if (tray && tray->spec().on_icon_event) tray->spec().on_icon_event(*tray, event);
}

void FakeShell::fire_tray_click(double x, double y) {
  // Only the fields of a left-button release are set; it goes through fire_tray_icon, so nothing
  // happens without a tray or icon handler.
  shell::TrayIconEvent event;
  event.kind = shell::TrayIconEvent::Kind::Click;
  event.button = shell::MouseButton::Left;
  event.state = shell::ButtonState::Up;
  event.x = x;
  event.y = y;
  fire_tray_icon(event);
}

void FakeShell::fire_second_instance(std::vector<std::string> args, std::string cwd) {
  if (m_second) m_second(*this, args, cwd);
}

// Each function is taken off under the lock and run after releasing it, so it may post more. That
// work joins the queue and runs in this same call: A posting B returns 2.
std::size_t FakeShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_mutex);
      if (m_posted.empty()) return ran;
      fn = std::move(m_posted.front());
      m_posted.pop_front();
    }
    fn();
    ++ran;
  }
}

// Returns 0 when nothing is posted within the timeout.
std::size_t FakeShell::wait_and_run_posted(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return !m_posted.empty(); });
  }
  return run_posted();
}

std::vector<EmittedEvent> FakeShell::emitted() const {
  std::lock_guard lock(m_mutex);
  return m_emitted;
}

bool FakeShell::wait_for_emitted(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_emitted.size() >= count; });
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

std::shared_ptr<FakeTray> FakeShell::tray() const {
  std::lock_guard lock(m_mutex);
  return m_tray;
}

Result<void, ShellError> FakeShell::emit(std::string_view event, const shell::Json& payload) {
  // A rejected name is not recorded and does not wake waiters.
  if (!shell::is_valid_event_name(event)) {
    return ShellError{fmt::format("invalid event name: {}", event)};
  }
  std::lock_guard lock(m_mutex);
  m_emitted.push_back(EmittedEvent{std::string(event), payload});
  m_changed.notify_all();
  return {};
}

std::shared_ptr<shell::Window> FakeShell::get_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  const auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

void FakeShell::request_exit(int code) {
  std::lock_guard lock(m_mutex);
  // Only the first requested code is kept.
  if (!m_exit_code) m_exit_code = code;
  m_changed.notify_all();
}

Result<std::filesystem::path, ShellError> FakeShell::resource_dir() const {
  if (!resource_folder) return ShellError{"unknown resource folder"};
  return Result<std::filesystem::path, ShellError>(boost::system::in_place_value, *resource_folder);
}

Result<void, ShellError> FakeShell::open_url(std::string_view url) {
  std::lock_guard lock(m_mutex);
  // The address is recorded before the configured failure returns, so opened_urls() lists
  // attempts, not only successes.
  m_opened.emplace_back(url);
  if (open_url_error) return ShellError{*open_url_error};
  return {};
}

void FakeShell::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(fn));
  m_changed.notify_all();
}

Result<std::shared_ptr<shell::Tray>, ShellError> FakeShell::create_tray(shell::TraySpec spec) {
  // On the configured error no tray is made and any earlier one stays; otherwise the new tray
  // replaces it.
  if (create_tray_error) return ShellError{*create_tray_error};
  auto tray = std::make_shared<FakeTray>(*this, std::move(spec));
  std::lock_guard lock(m_mutex);
  m_tray = tray;
  return std::shared_ptr<shell::Tray>(tray);
}

}  // namespace corvane::testing
