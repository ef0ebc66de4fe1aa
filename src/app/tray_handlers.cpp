#include "app/tray_handlers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/on_blocking_pool.hpp"
#include "app/popup_placement.hpp"
#include "app/popup_window.hpp"
#include "app/sign_in.hpp"

namespace corvane::app {
namespace {

runtime::Task<void> exit_after_agent_stopped(shell::AppHandle app, edge::SupervisorHandle handle,
                                             std::chrono::steady_clock::duration bound) {
  // The agent must not outlive the client, but a hung agent must not keep the
  // client from quitting either.
  co_await runtime::blocking([&handle, bound] { (void)handle.wait_agent_ended(bound); });
  app->request_exit(0);
}

// The menu's items that touch the store, state.json or the opener run off the main
// thread; pause and resume in order with the page's commands, so that a status call
// after a menu "Pause" sees it.
void pause_item(shell::App& app) { cmd_pause(get_app_state(app)); }
void resume_item(shell::App& app) { cmd_resume(app.handle(), get_app_state(app)); }
// A failure to open the address has nowhere to go from the menu.
void dashboard_item(shell::App& app) { (void)cmd_open_dashboard(app, get_app_state(app)); }

// A host that keeps the left click for the menu offers no click position, so a hidden
// popup opens where it does at start-up; a visible one only comes to the front.
void open_item(shell::App& app) {
  auto popup = get_popup_window(app);
  if (!popup) return;
  auto visible = popup->is_visible();
  if (visible && *visible) {
    (void)popup->set_focus();
    return;
  }
  reveal_popup_bottom_right(*popup);
}

struct MenuItemHandler {
  std::string_view id;
  void (*run)(shell::App&);
};

// Pause and resume go in order with the page's commands; sign-in waits on the browser
// and opening the dashboard reads nothing they change, so neither holds up the queue.
constexpr std::array<MenuItemHandler, 7> MENU_ITEMS = {{
    {"open", open_item},
    {"login", [](shell::App& app) { runtime::spawn(sign_in_task(app.handle())); }},
    {"logout", [](shell::App& app) {
       // Ends a sign-in at once, as the page's sign-out does.
       end_sign_ins(get_app_state(app));
       run_in_order(app, sign_out_task(app.handle()));
     }},
    {"pause", [](shell::App& app) { run_in_order(app, on_blocking_pool(app.handle(), pause_item)); }},
    {"resume", [](shell::App& app) { run_in_order(app, on_blocking_pool(app.handle(), resume_item)); }},
    {"dashboard", [](shell::App& app) { runtime::spawn(on_blocking_pool(app.handle(), dashboard_item)); }},
    {"quit", quit_app},
}};

}  // namespace

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
  const auto item = std::find_if(MENU_ITEMS.begin(), MENU_ITEMS.end(),
                                 [&](const MenuItemHandler& h) { return h.id == event.id; });
  if (item != MENU_ITEMS.end()) item->run(app);
}

void on_tray_icon_event(shell::Tray& tray, const shell::TrayIconEvent& event) {
  if (event.kind != shell::TrayIconEvent::Kind::Click || event.button != shell::MouseButton::Left ||
      event.state != shell::ButtonState::Up) {
    return;
  }
  auto popup = get_popup_window(tray.app());
  if (!popup) return;
  auto visible = popup->is_visible();
  if (visible && *visible) {
    (void)popup->hide();
    return;
  }
  place_popup_at_click(*popup, event.x, event.y);
  (void)popup->show();
  // A token the host handed over lets the compositor give the popup the focus; GTK
  // takes it from a shown window, for the present that follows.
  if (!event.activation_token.empty()) (void)popup->set_activation_token(event.activation_token);
  (void)popup->set_focus();
}

void quit_app(shell::App& app) {
  AppState& state = get_app_state(app);
  auto handle = take_and_stop_supervisor(state);
  if (!handle) {
    app.request_exit(0);
    return;
  }
  runtime::spawn(exit_after_agent_stopped(app.handle(), std::move(*handle), state.services.quit_agent_wait));
}

}  // namespace corvane::app
