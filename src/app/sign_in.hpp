#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// The whole road from the user's request to a running agent: the browser exchange,
// the token stored, a new edge registered, its configuration written, the intent
// saved, the supervisor started (one already running is stopped and replaced, so
// the agent and the poller follow the new edge and token) and the popup brought to
// the front. Gives the display text of whatever failed. A sign-in started while
// another one still waits for the browser ends that one's exchange (it gives "login was
// cancelled") and runs as usual; one that already has its token finishes first.
runtime::Task<TextResult> sign_in(shell::AppHandle app, AppState& state);

// Stops and retires the supervisor, then deletes the token of the server in effect
// and the edge configuration; a failure to delete either is ignored, since there
// is nothing the user could do about it. Shared by sign-out and the server change.
runtime::Task<void> forget_account(AppState& state);

// forget_account for the page and the menu. Always succeeds.
runtime::Task<TextResult> sign_out(AppState& state);

// The tray menu's "login" and "logout": a failed sign-in is written to standard error.
runtime::Task<void> sign_in_task(shell::AppHandle app);
runtime::Task<void> sign_out_task(shell::AppHandle app);

}  // namespace corvane::app
