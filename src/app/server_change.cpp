#include "app/server_change.hpp"

#include "app/server_address.hpp"
#include "app/sign_in.hpp"
#include "base/persisted_state.hpp"
#include "base/tray_state.hpp"
#include "edge_supervisor/edge_config.hpp"

namespace corvane::app {

runtime::Task<TextResult> cmd_set_server(shell::AppHandle app, AppState& state, std::string new_base_url) {
  auto validated = validate_server_address(new_base_url);
  if (!validated) co_return validated.error().text();
  const std::string base_url = std::move(*validated);
  const std::string manager_addr = edge::derive_manager_addr(base_url);

  // Signing out of the old server goes on even when its token cannot be deleted: the
  // new address was asked for, and that token is never sent to another server.
  (void)co_await forget_account(state, StoreFailure::Continue);

  {
    auto settings = lock_server_settings(state);
    settings->base_url = base_url;
    settings->manager_addr = manager_addr;
  }

  co_await runtime::blocking([&base_url] {
    update_persisted_state([&](PersistedState& s) {
      s.base_url = base_url;
      set_intended(s, Intent::Running);
    });
  });

  (void)app->emit(TRAY_STATE_EVENT, tray_state_json(TrayState::logged_out()));
  co_return TextResult{};
}

}  // namespace corvane::app
