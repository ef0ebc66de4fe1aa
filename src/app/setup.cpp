#include "app/setup.hpp"

#include <atomic>
#include <memory>
#include <system_error>

#include "app/commands.hpp"
#include "app/edge_binary.hpp"
#include "app/popup_window.hpp"
#include "app/server_address.hpp"
#include "app/supervisor_start.hpp"
#include "app/tray_handlers.hpp"
#include "app/tray_menu.hpp"
#include "auth/token_store.hpp"
#include "base/build_config.hpp"
#include "base/debug_log.hpp"
#include "base/folders.hpp"
#include "base/outside_text.hpp"
#include "base/persisted_state.hpp"
#include "core/diagnostics.hpp"
#include "core/path_probe.hpp"
#include "core/utf8.hpp"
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

// The data (the edge's secret key among it) and the logs are the user's own: no
// other user may list or read them.
TextResult create_private_folder(const std::filesystem::path& dir) {
  auto made = os::create_private_folders(dir);
  if (!made) return os::error_text(made.error());
  return {};
}

// Where the program keeps its files and its logs. Not an aggregate, so an error
// text never converts to it and Result<Folders, std::string> stays unambiguous.
struct Folders {
  Folders(std::filesystem::path data_dir, std::filesystem::path log_dir)
      : data(std::move(data_dir)), log(std::move(log_dir)) {}
  std::filesystem::path data;
  std::filesystem::path log;
};

// Both look-ups come first, so nothing is created when either fails.
Result<Folders, std::string> make_folders() {
  auto data_dir = resolve_data_dir();
  if (!data_dir) return data_dir.error().text();
  auto log_dir = resolve_log_dir();
  if (!log_dir) return log_dir.error().text();
  if (auto made = create_private_folder(*data_dir); !made) return made.error();
  if (auto made = create_private_folder(*log_dir); !made) return made.error();
  return Folders{std::move(*data_dir), std::move(*log_dir)};
}

// The environment points one run at another deployment without touching the user's
// own choice: an override is never saved.
ServerSettings settings_for_this_run(const PersistedState& persisted) {
  ServerSettings settings;
  // The override is taken in the form the popup's server setting is kept in.
  std::optional<std::string> base_override = override_from_env("CORVANE_BASE_URL");
  if (base_override) base_override = normalise_server_address(*base_override);
  if (base_override && base_override->empty()) base_override.reset();
  settings.base_url = base_override.value_or(persisted.base_url);
  auto manager_override = override_from_env("CORVANE_MANAGER_ADDR");
  // An overridden base URL moves the derived manager address with it.
  settings.manager_addr = manager_override ? *manager_override : edge::derive_manager_addr(settings.base_url);
  diagnostic("base_url={} manager_addr={} (override via CORVANE_BASE_URL / CORVANE_MANAGER_ADDR)", outside_text(url::shown_address(settings.base_url)),
             outside_text(settings.manager_addr));
  return settings;
}

// The search's report goes to standard error at once, so a missing agent is plain to
// whoever started the program before the supervisor first fails on it.
std::filesystem::path locate_edge_binary(shell::App& app) {
  std::optional<std::filesystem::path> resource_dir;
  if (auto dir = app.resource_dir()) resource_dir = std::move(*dir);
  const EdgeBinarySearch search = find_edge_binary(resource_dir, build::DEV_APP_DIR);
  for (const auto& line : search.report) print_error_line(outside_text(line));
  return search.chosen;
}

// The menu speaks the language the user chose in the popup; before any choice, the
// environment's.
TextResult create_tray_icon(shell::App& app, const std::optional<std::string>& stored_locale) {
  const MenuLanguage language = menu_language_for(menu_locale_text(stored_locale, &os::get_env));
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
  return {};
}

// The popup goes away when the user turns to something else, as a tray menu would.
// Nothing is hidden until `armed` is set, so the focus still settling after start-up
// cannot hide the popup the start shows.
void hide_on_focus_loss(const std::shared_ptr<shell::Window>& popup, std::shared_ptr<std::atomic<bool>> armed) {
  std::weak_ptr<shell::Window> weak_popup = popup;
  popup->on_window_event([weak_popup, armed](const shell::WindowEvent& event) {
    if (auto window = weak_popup.lock()) hide_popup_on_blur(event, *window, *armed);
  });
}

// A user who was signed in and configured before finds the agent running again. The
// store may be slow to answer, so this is a task of its own.
runtime::Task<void> start_saved_supervisor(shell::AppHandle app, AppState& state) {
  const std::string base_url = lock_server_settings(state)->base_url;
  auto signed_in = [&] {
    auto token = auth::load_pat(state.credentials(), base_url);
    // The popup's status call asks the store again and shows why it failed.
    if (!token && !token.error().is_no_token()) {
      append_debug_log("setup: token unreadable: {}", outside_text(token.error().text()));
    }
    return token && path_exists(state.config_path);
  };
  if (!co_await runtime::blocking(signed_in)) co_return;
  std::filesystem::path edge_binary = *lock_edge_binary(state);
  co_await start_supervisor(std::move(app), state, std::move(edge_binary), state.config_path, std::nullopt);
}

// Every start shows the popup where the tray usually is, so the user sees at once
// that the client runs.
void show_at_start(shell::Window& popup) {
  place_popup_bottom_right(popup);
  (void)popup.show();
  (void)popup.set_focus();
}

}  // namespace

TextResult setup_app(shell::App& app, AppServices services) {
  auto folders = make_folders();
  if (!folders) return folders.error();
  // Read once: the server settings and the menu's language both come from it.
  const PersistedState persisted = load_persisted_state();
  auto state = std::make_shared<AppState>(folders->data / EDGE_CONFIG_FILE_NAME, folders->log / EDGE_LOG_FILE_NAME,
                                          settings_for_this_run(persisted), std::move(services));
  *lock_edge_binary(*state) = locate_edge_binary(app);
  // A client killed while it wrote the configuration left a copy that holds the secret key.
  edge::remove_edge_config_copies(state->config_path);
  // Registered before the tray and the popup's handlers exist, so none of them runs
  // without it.
  app.manage<AppState>(state);

  if (auto tray = create_tray_icon(app, persisted.locale); !tray) return tray;

  auto autohide_armed = std::make_shared<std::atomic<bool>>(false);
  auto popup = get_popup_window(app);
  if (popup) hide_on_focus_loss(popup, autohide_armed);

  // Queued first, the saved supervisor is in place before the page's first status
  // call runs.
  run_in_order(app, start_saved_supervisor(app.handle(), *state));

  if (popup) show_at_start(*popup);
  runtime::spawn(arm_popup_autohide(autohide_armed, state->services.autohide_timing));
  return {};
}

}  // namespace corvane::app
