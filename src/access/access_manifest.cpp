/*
 * Builds the built-in access manifests from compact command lists. Each plugin entry expands into
 * one allow- and one deny- permission per command, plus a default set that refers to the allow
 * permissions of its default commands, in the listed order. builtin_access_manifests also adds a
 * "core" manifest whose default set only refers to the other core plugins' default sets. It then
 * adds the opener manifest, extended with a scope permission that lists the URL patterns the page
 * may open. plugin_name_of maps a manifest key to the plugin name used in command addresses.
 */
#include "access/access_manifest.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace corvane::access {

namespace {

// A plugin as its author lists it: the commands it offers and, by command name,
// the ones its default set allows, in the set's order. Every command gets an
// "allow-" and a "deny-" permission.
struct PluginCommands {
  // The manifest key this plugin is stored under, such as "core:window" or "opener"; references
  // elsewhere use it as their prefix.
  std::string_view key;
  std::initializer_list<std::string_view> commands;
  // Each name here should also appear in commands; otherwise the default set refers to a
  // permission that is never created, and resolving the table fails with an unknown-permission
  // error.
  std::initializer_list<std::string_view> default_commands;
};

// The command with which the page may ask for the shell's own version.
constexpr std::string_view SHELL_VERSION_COMMAND = "shell_version";

// core:app lists SHELL_VERSION_COMMAND in both lists, so the page may call it by default.
// core:window's default holds queries and internal_toggle_maximize, but not set_size or
// start_dragging, which the access table grants separately. core:webview's default allows only
// four of its commands.
const PluginCommands CORE_PLUGINS[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      SHELL_VERSION_COMMAND, "version"},
     {"version", "name", SHELL_VERSION_COMMAND, "identifier", "bundle_type", "register_listener", "remove_listener"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
      "internal_toggle_maximize"}},
};

// The opener offers open_path, but its default set allows only open_url and reveal_item_in_dir.
const PluginCommands OPENER_PLUGIN = {
    "opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}};

// The opener's scope: the kinds of address the page may hand to the system's
// default handler.
constexpr std::string_view OPENER_DEFAULT_URLS = "allow-default-urls";
// Each pattern becomes one {"url": pattern} entry in the allow scope of the allow-default-urls
// permission; addresses are matched against these after their scheme is lower-cased.
constexpr std::string_view OPENER_URL_PATTERNS[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The order in which the "core" set lists the other core plugins' default sets.
constexpr std::string_view CORE_DEFAULT_ORDER[] = {"core:path",  "core:event",     "core:window",
                                                   "core:webview", "core:app",     "core:image",
                                                   "core:resources", "core:menu", "core:tray"};

// "set_size" becomes "set-size"; only underscores change, and letter case is kept.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The resolver reaches this set through a reference ending in "default", not through the
// identifier stored here; the description stays empty.
PermissionSet default_set(std::vector<std::string> permissions) {
  return PermissionSet{"default", "", std::move(permissions)};
}

// For "set_size" this makes "allow-set-size", with commands_allow {"set_size"}, and
// "deny-set-size", with commands_deny {"set_size"}. The command names keep their underscores
// because they form addresses like "plugin:window|set_size". A command listed twice keeps its
// first pair, since emplace does not overwrite.
AccessManifest manifest_of(const PluginCommands& plugin) {
  AccessManifest manifest;
  for (std::string_view command : plugin.commands) {
    const std::string name = kebab(command);
    Permission allow;
    allow.identifier = "allow-" + name;
    allow.commands_allow = {std::string(command)};
    Permission deny;
    deny.identifier = "deny-" + name;
    deny.commands_deny = {std::string(command)};
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  std::vector<std::string> defaults;
  // The set follows default_commands' order, not the order of commands.
  for (std::string_view command : plugin.default_commands) defaults.push_back("allow-" + kebab(command));
  manifest.default_set = default_set(std::move(defaults));
  return manifest;
}

}  // namespace

// "core:window" gives "window"; "opener" and "core" come back unchanged, since neither starts with
// "core:".
std::string plugin_name_of(const std::string& manifest_key) {
  constexpr std::string_view core_prefix = "core:";
  if (std::string_view(manifest_key).starts_with(core_prefix)) return manifest_key.substr(core_prefix.size());
  return manifest_key;
}

AccessManifests builtin_access_manifests() {
  AccessManifests manifests;

  // The "core" manifest has no permissions of its own. Its default set holds references like
  // "core:path:default", which the resolver splits at the last colon into manifest "core:path" and
  // set "default".
  AccessManifest core;
  std::vector<std::string> core_defaults;
  for (std::string_view key : CORE_DEFAULT_ORDER) core_defaults.push_back(std::string(key) + ":default");
  core.default_set = default_set(std::move(core_defaults));
  manifests.emplace("core", std::move(core));

  // Plugin keys are distinct, so no emplace here is silently skipped.
  for (const PluginCommands& plugin : CORE_PLUGINS) manifests.emplace(std::string(plugin.key), manifest_of(plugin));

  // allow-default-urls has a scope and no commands, so the access table merges it into the
  // plugin-wide scope of "opener" instead of tying it to a command. It is appended after the two
  // command permissions in the opener's default set.
  AccessManifest opener = manifest_of(OPENER_PLUGIN);
  std::vector<nlohmann::json> urls;
  for (std::string_view pattern : OPENER_URL_PATTERNS) urls.push_back(nlohmann::json{{"url", pattern}});
  Permission default_urls;
  default_urls.identifier = std::string(OPENER_DEFAULT_URLS);
  default_urls.scope_allow = std::move(urls);
  opener.permissions.emplace(default_urls.identifier, std::move(default_urls));
  opener.default_set.permissions.emplace_back(OPENER_DEFAULT_URLS);
  manifests.emplace(std::string(OPENER_PLUGIN.key), std::move(opener));

  return manifests;
}

}  // namespace corvane::access
