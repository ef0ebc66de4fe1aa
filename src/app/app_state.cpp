#include "app/app_state.hpp"

#include "core/diagnostics.hpp"

namespace corvane::app {

Guarded<ServerSettings>::Lock lock_server_settings(AppState& state) { return state.server.lock(); }

Guarded<std::filesystem::path>::Lock lock_edge_binary(AppState& state) { return state.edge_binary.lock(); }

AppState& get_app_state(shell::App& app) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) fatal("the application state is not registered");
  return *state;
}

ServerSettings copy_server_settings(AppState& state) { return *state.server.lock(); }

std::optional<edge::SupervisorHandle> take_and_stop_supervisor(AppState& state) {
  auto slot = state.supervisor.lock();
  std::optional<edge::SupervisorHandle> handle = std::move(*slot);
  slot->reset();
  if (handle) {
    (void)handle->send_intent(Intent::Stopped);
    // A supervisor given up here must not keep polling the service with the token
    // of a user who has just signed out.
    handle->retire();
  }
  return handle;
}

}  // namespace corvane::app
