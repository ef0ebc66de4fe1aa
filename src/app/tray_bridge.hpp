#pragma once

#include "base/tray_state.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// Forwards every status of one supervisor to the page as "tray_state_changed" until
// its channel closes or the bridge falls too far behind. The "tray" of its name is
// the tray status (TrayState) it carries; it never touches the tray icon.
runtime::Task<void> run_tray_bridge(shell::AppHandle app, runtime::Broadcast<TrayState>::Receiver receiver);

}  // namespace corvane::app
