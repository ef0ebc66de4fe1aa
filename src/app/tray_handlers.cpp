#include "app/tray_handlers.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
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

// The menu's items that touch the store, state.json or the opener, off the main
// thread; pause and resume in order with the page's commands, so that a status call
// after a menu "Pause" sees it.
using MenuBody = void (*)(shell::App&, AppState&);

runtime::Task<void> run_menu_item(shell::AppHandle app, AppState& state, MenuBody body) {
  auto work = [&] { body(*app, state); };
  co_await runtime::blocking(work);
}

void pause_item(shell::App&, AppState& state) { cmd_pause(state); }
void resume_item(shell::App& app, AppState& state) { cmd_resume(app.handle(), state); }
// A failure to open the address has nowhere to go from the menu.
void dashboard_item(shell::App& app, AppState& state) { (void)cmd_open_dashboard(app, state); }

}  // namespace

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "login") {
    runtime::spawn(sign_in_task(app.handle()));
  } else if (id == "logout") {
    run_in_order(app, sign_out_task(app.handle()));
  } else if (id == "pause") {
    run_in_order(app, run_menu_item(app.handle(), get_app_state(app), pause_item));
  } else if (id == "resume") {
    run_in_order(app, run_menu_item(app.handle(), get_app_state(app), resume_item));
  } else if (id == "dashboard") {
    runtime::spawn(run_menu_item(app.handle(), get_app_state(app), dashboard_item));
  } else if (id == "quit") {
    quit_app(app);
  }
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
