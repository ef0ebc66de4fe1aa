#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/status_reply.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace corvane::app {

// The one entry point for the page's own commands. Takes the call (true) for the
// eight command names, compared exactly; the shell answers any other name itself.
bool handle_invoke(shell::App& app, shell::Invocation& call);

// Starts `task` once every task queued before it on this app has ended, so that the
// page's "pause, then status" sees the pause. The page's commands that wait on the
// credential store or on files, and the tray menu's items that do, go through it:
// the thread that queues them never waits. Any thread.
void run_in_order(shell::App& app, runtime::Task<void> task);

StatusReply cmd_get_status(AppState& state);
void cmd_pause(AppState& state);
void cmd_resume(const shell::AppHandle& app, AppState& state);
TextResult cmd_open_dashboard(shell::App& app, AppState& state);
TextResult cmd_set_locale(std::string_view locale);

}  // namespace corvane::app
