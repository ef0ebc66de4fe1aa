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

}  // namespace

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "login") {
    runtime::spawn(sign_in_task(app.handle()));
  } else if (id == "logout") {
    runtime::spawn(sign_out_task(app.handle()));
  } else if (id == "pause") {
    cmd_pause(get_app_state(app));
  } else if (id == "resume") {
    cmd_resume(app.handle(), get_app_state(app));
  } else if (id == "dashboard") {
    (void)cmd_open_dashboard(app, get_app_state(app));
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
