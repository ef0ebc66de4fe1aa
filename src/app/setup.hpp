#pragma once

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// The setup hook: folders, server settings, the shared state, the tray, the popup and
// the supervisor of a user who was signed in before. An error ends the program.
TextResult setup_app(shell::App& app, AppServices services);

}  // namespace corvane::app
