#pragma once

#include <string>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// Switches to another deployment of the service: after the address is accepted the
// user is signed out of the current one (supervisor stopped, token and edge
// configuration deleted), the new address takes effect for this run and is saved,
// and the page is told LoggedOut. Gives the validation text when the address is refused.
runtime::Task<TextResult> cmd_set_server(shell::AppHandle app, AppState& state, std::string new_base_url);

}  // namespace corvane::app
