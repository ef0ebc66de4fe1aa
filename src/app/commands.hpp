#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/command_queue.hpp"
#include "app/status_reply.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace corvane::app {

// The one entry point for the page's own commands. Takes the call (true) for the
// eight command names, compared exactly; the shell answers any other name itself.
bool handle_invoke(shell::App& app, shell::Invocation& call);

StatusReply cmd_get_status(AppState& state);
void cmd_pause(AppState& state);
void cmd_resume(const shell::AppHandle& app, AppState& state);
TextResult cmd_open_dashboard(shell::App& app, AppState& state);
TextResult cmd_set_locale(std::string_view locale);
// The page's sign-in and sign-out run the routines of app/sign_in.hpp; a failure's
// text is the reply, and the debug log keeps it too.
runtime::Task<TextResult> cmd_login(shell::AppHandle app, AppState& state);
runtime::Task<TextResult> cmd_logout(AppState& state);

}  // namespace corvane::app
