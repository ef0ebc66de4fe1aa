/*
 * Relays each tray status from one supervisor's broadcast to the page as an event, and logs
 * whether each emit succeeded.
 */
#include "app/tray_bridge.hpp"

#include "base/debug_log.hpp"

namespace corvane::app {

runtime::Task<void> run_tray_bridge(shell::AppHandle app, runtime::Broadcast<TrayState>::Receiver receiver) {
  for (;;) {
    auto next = co_await receiver.recv();
    // An empty result from recv ends the bridge; a failed emit is only logged.
    if (!next) co_return;
    const TrayState& status = *next;
    const auto emitted = app->emit(TRAY_STATE_EVENT, tray_state_json(status));
    append_debug_log("bridge: app.emit {} -> ok={}", fmt_tray_state(status), emitted ? "true" : "false");
  }
}

}  // namespace corvane::app
