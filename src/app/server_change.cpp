#include "app/server_change.hpp"

#include <system_error>

#include "app/server_address.hpp"
#include "app/supervisor_start.hpp"
#include "auth/token_store.hpp"
#include "base/persisted_state.hpp"
#include "edge_supervisor/edge_config.hpp"
#include "shell/json.hpp"

namespace corvane::app {

runtime::Task<Result<void, std::string>> cmd_set_server(shell::AppHandle app, AppState& state, std::string new_base_url) {
  auto validated = validate_server_address(new_base_url);
  if (!validated) co_return validated.error().text();
  const std::string base_url = std::move(*validated);
  const std::string manager_addr = edge::derive_manager_addr(base_url);

  const std::string old_base_url = lock_server_settings(state)->base_url;
  (void)take_and_stop_supervisor(state);

  // The credential store and the file system may stall; keep them off the workers.
  co_await runtime::blocking([&state, &old_base_url] {
    (void)auth::delete_pat(state.credentials(), old_base_url);
    std::error_code ec;
    std::filesystem::remove(state.config_path, ec);
  });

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

  (void)app->emit(TRAY_STATE_EVENT, shell::Json::parse(serialize_tray_state(TrayState::logged_out())));
  co_return Result<void, std::string>{};
}

}  // namespace corvane::app
