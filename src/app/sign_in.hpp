#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// The event that carries a failure of the tray menu's sign-in or sign-out to the page,
// {"message": text}; the page's own calls get their failure as the call's answer.
inline constexpr std::string_view ACCOUNT_ERROR_EVENT = "account_error";

// The whole road from the user's request to a running agent: the browser exchange,
// then, as one step of the ordered account changes (app/command_queue.hpp), the token
// stored, a new edge registered, its configuration written, the intent saved and the
// supervisor started (one already running is stopped and replaced, so the agent and
// the poller follow the new edge and token), and the popup brought to the front.
// Gives the display text of whatever failed. A sign-in is bound to the server it
// started on: a newer sign-in ends one still waiting for the browser, and a sign-out
// or server change (end_sign_ins) ends it in any phase; an ended sign-in gives "login
// was cancelled" and changes nothing. A failure after the token was stored puts the
// token stored before back.
runtime::Task<TextResult> sign_in(shell::AppHandle app, AppState& state);

// Ends every sign-in not yet committed, at once: their exchanges close, their edge
// requests are withdrawn and their calls answer "login was cancelled". A sign-out and
// a server change call it when they are asked for, before they take their turn.
void end_sign_ins(AppState& state);

// What forget_account does when the credential store refuses to delete the token.
enum class StoreFailure { Stop, Continue };

// Deletes the token of the server in effect, then stops and retires the supervisor
// and deletes the edge configuration. With StoreFailure::Stop a token the store would
// not delete ends it first with the store's text, leaving the user signed in; a file
// that cannot be deleted is ignored. Shared by sign-out and the server change.
runtime::Task<TextResult> forget_account(AppState& state, StoreFailure on_store_failure);

// forget_account for the page and the menu; fails only when the token stays stored.
runtime::Task<TextResult> sign_out(AppState& state);

// The tray menu's "login" and "logout": a failure is written to standard error and
// the debug log, and reaches the page as ACCOUNT_ERROR_EVENT.
runtime::Task<void> sign_in_task(shell::AppHandle app);
runtime::Task<void> sign_out_task(shell::AppHandle app);

}  // namespace corvane::app
