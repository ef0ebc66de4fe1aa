#include "app/setup.hpp"

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "core/diagnostics.hpp"
#include "core/path_probe.hpp"
#include "app/popup_window.hpp"
#include "app/supervisor_start.hpp"
#include "app/text_checks.hpp"
#include "app/tray_handlers.hpp"
#include "app/tray_menu.hpp"
#include "auth/token_store.hpp"
#include "base/build_config.hpp"
#include "base/debug_log.hpp"
#include "base/folders.hpp"
#include "base/outside_text.hpp"
#include "base/persisted_state.hpp"
#include "edge_supervisor/edge_config.hpp"
#include "os/os.hpp"
#include "url/shown_address.hpp"

namespace corvane::app {
namespace {
// An override counts when it is set, valid text and not empty.
std::optional<std::string> override_from_env(const char* name) {
  auto value = os::get_env(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

Result<void, std::string> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os::error_text(ec);
  return {};
}

// The logs are the user's own: no other user may list or read them.
Result<void, std::string> create_log_folder(const std::filesystem::path& dir) {
  auto made = os::create_private_folders(dir);
  if (!made) return os::error_text(made.error());
  return {};
}

}  // namespace

EdgeBinarySearch find_edge_binary(const std::optional<std::filesystem::path>& resource_dir,
                                  const std::filesystem::path& dev_app_dir) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "resources" / EDGE_BINARY_NAME);
    candidates.push_back(*resource_dir / EDGE_BINARY_NAME);
  }
  candidates.push_back(dev_app_dir / "resources" / EDGE_BINARY_NAME);

  EdgeBinarySearch search;
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) {
      search.chosen = candidate;
      search.found = true;
      search.report.push_back(fmt::format("{}edge binary: {}", DIAGNOSTIC_PREFIX, candidate.string()));
      return search;
    }
  }
  search.chosen = candidates.front();
  search.report.push_back(fmt::format("{}edge binary NOT FOUND. Tried these paths in order:", DIAGNOSTIC_PREFIX));
  for (const auto& candidate : candidates) search.report.push_back(fmt::format("  - {}", candidate.string()));
  search.report.push_back(fmt::format(
      "  hint: from the root of the source repository run `cmake --build build/dev --target {}`; it copies the "
      "development agent into resources/ as {}",
      DEV_AGENT_TARGET, EDGE_BINARY_NAME));
  return search;
}

namespace {
runtime::Task<void> start_saved_supervisor(shell::AppHandle app, AppState& state) {
  const std::string base_url = lock_server_settings(state)->base_url;
  auto signed_in = [&] { return auth::load_pat(state.credentials(), base_url) && path_exists(state.config_path); };
  if (!co_await runtime::blocking(signed_in)) co_return;
  std::filesystem::path edge_binary = *lock_edge_binary(state);
  start_supervisor(app, state, std::move(edge_binary), state.config_path, std::nullopt);
}
}  // namespace

Result<void, std::string> setup_app(shell::App& app, AppServices services) {
  // 1. Folders: both look-ups first, so nothing is created when either fails.
  auto data_dir = resolve_data_dir();
  if (!data_dir) return data_dir.error().text();
  auto log_dir = resolve_log_dir();
  if (!log_dir) return log_dir.error().text();
  if (auto made = create_folder(*data_dir); !made) return made.error();
  if (auto made = create_log_folder(*log_dir); !made) return made.error();

  // 2.-4. Server settings for this run; the environment wins but is never saved.
  const PersistedState persisted = load_persisted_state();
  ServerSettings settings;
  settings.base_url = override_from_env("CORVANE_BASE_URL").value_or(persisted.base_url);
  auto manager_override = override_from_env("CORVANE_MANAGER_ADDR");
  // An overridden base URL moves the derived manager address with it.
  settings.manager_addr = manager_override ? *manager_override : edge::derive_manager_addr(settings.base_url);
  diagnostic("base_url={} manager_addr={} (override via CORVANE_BASE_URL / CORVANE_MANAGER_ADDR)", outside_text(url::shown_address(settings.base_url)),
             outside_text(settings.manager_addr));

  // 5.-6. The shared state.
  auto state = std::make_shared<AppState>(*data_dir / EDGE_CONFIG_FILE_NAME, *log_dir / EDGE_LOG_FILE_NAME,
                                          std::move(settings), std::move(services));

  // 7.-8. The agent, then the state becomes visible to every handler.
  std::optional<std::filesystem::path> resource_dir;
  if (auto dir = app.resource_dir()) resource_dir = std::move(*dir);
  const EdgeBinarySearch search = find_edge_binary(resource_dir, build::DEV_APP_DIR);
  for (const auto& line : search.report) print_error_line(outside_text(line));
  *lock_edge_binary(*state) = search.chosen;
  app.manage<AppState>(state);

  // 9. Menu language: the stored choice, else the environment's locale.
  const MenuLanguage language = menu_language_for(menu_locale_text(load_persisted_state().locale, &os::get_env));

  // 10.-11. Menu and tray icon.
  auto menu = shell::Menu::create(tray_menu_entries(language));
  if (!menu) return menu.error().text();
  shell::TraySpec spec;
  spec.id = std::string(TRAY_ICON_ID);
  spec.icon = app.default_window_icon();
  spec.tooltip = std::string(TRAY_TOOLTIP);
  spec.menu = std::move(*menu);
  spec.on_menu_event = [](shell::App& a, const shell::MenuEvent& e) { on_tray_menu_event(a, e); };
  spec.on_icon_event = [](shell::Tray& t, const shell::TrayIconEvent& e) { on_tray_icon_event(t, e); };
  if (auto tray = app.create_tray(std::move(spec)); !tray) return tray.error().text();

  // 12. Auto-hide on focus loss, inactive until armed.
  auto autohide_armed = std::make_shared<std::atomic<bool>>(false);
  auto popup = get_popup_window(app);
  if (popup) {
    std::weak_ptr<shell::Window> weak_popup = popup;
    popup->on_window_event([weak_popup, autohide_armed](const shell::WindowEvent& event) {
      if (auto window = weak_popup.lock()) hide_popup_on_blur(event, *window, *autohide_armed);
    });
  }

  // 13. The supervisor of a user who was signed in and configured before. The store
  // may be slow to answer, so this runs as a task; queued first, it is in place
  // before the page's first status call runs.
  run_in_order(app, start_saved_supervisor(app.handle(), *state));

  // 14.-15. Show the popup at every start; auto-hide follows shortly.
  if (popup) {
    place_popup_bottom_right(*popup);
    (void)popup->show();
    (void)popup->set_focus();
  }
  runtime::spawn(arm_popup_autohide(autohide_armed, state->services.autohide_timing));
  return {};
}

}  // namespace corvane::app
