#include "app/supervisor_start.hpp"

#include "api_client/records.hpp"
#include "auth/token_store.hpp"
#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "base/persisted_state.hpp"

namespace corvane::app {

SupervisorStart read_supervisor_start(AppState& state, std::optional<std::string> token) {
  SupervisorStart start;
  start.base_url = lock_server_settings(state)->base_url;
  start.initial = intent_from_intended(load_persisted_state().intended);
  if (!token) {
    auto stored = auth::load_pat(state.credentials(), start.base_url);
    if (stored) {
      token = std::move(*stored);
    } else if (!stored.error().is_no_token()) {
      append_debug_log("supervisor start: token unreadable: {}", outside_text(stored.error().text()));
    }
  }
  start.token = std::move(token);
  return start;
}

void install_supervisor(const shell::AppHandle& app, AppState& state, std::filesystem::path edge_binary,
                        std::filesystem::path config_path, SupervisorStart start) {
  std::optional<edge::EdgeSupervisor> supervisor;
  {
    auto slot = state.supervisor.lock();
    if (slot->has_value()) return;

    std::filesystem::path log_dir = state.log_file.parent_path();
    if (log_dir.empty()) log_dir = ".";
    const std::filesystem::path supervisor_log = log_dir / SUPERVISOR_LOG_NAME;

    supervisor.emplace(edge::create_supervisor(std::move(edge_binary), std::move(config_path), supervisor_log,
                                               start.initial, state.services.supervisor_timing));
    edge::SupervisorHandle handle = supervisor->make_handle();

    // Subscribed before the loop runs, so the page sees every status it publishes.
    runtime::spawn(run_tray_bridge(app, handle.subscribe_status()));

    if (start.token) {
      runtime::spawn(poller::run_status_poller(start.base_url, std::move(*start.token),
                                               std::string(api::CLIENT_DISPLAY_NAME), handle,
                                               state.services.poller_timing));
    }
    *slot = std::move(handle);
  }
  // Started only after the handle is registered, so a path that takes it out at
  // once still reaches this loop with its Stopped.
  runtime::spawn(edge::run_supervisor(std::move(*supervisor)));
}

runtime::Task<void> start_supervisor(shell::AppHandle app, AppState& state, std::filesystem::path edge_binary,
                                     std::filesystem::path config_path, std::optional<std::string> token) {
  // A slow keyring or file system must hold up neither a run-time worker nor, through
  // the supervisor lock, every command and tray handler that looks at the supervisor.
  SupervisorStart start = co_await runtime::blocking([&] { return read_supervisor_start(state, std::move(token)); });
  install_supervisor(app, state, std::move(edge_binary), std::move(config_path), std::move(start));
}

}  // namespace corvane::app
