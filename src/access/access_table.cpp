/*
 * Turns the manifests into a lookup table of which callers may invoke which commands. Two fixed
 * capabilities are applied in turn. Each one's permission references are expanded through sets
 * into concrete permissions, and each permission's allowed and denied commands are filed under
 * "plugin:<name>|<command>" with a grant naming windows and a page kind. Scopes that come with
 * commands get numbered slots; scope-only permissions merge into a per-plugin global scope. judge
 * checks denial, then allowance, then whether any grant admits the call site.
 */
#include "access/access_table.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

namespace corvane::access {

namespace {

// A grant of permissions to windows for one kind of page, as the application
// declares it.
struct Capability {
  // References are in the form split_reference accepts; window names are compiled as glob patterns
  // when the capability is applied.
  std::vector<std::string_view> permissions;
  std::vector<std::string_view> windows;
  PageKind page;
};

// What the popup page is given: every core plugin's default set, the opener's,
// and the window plugin's resize and drag permissions (the page sizes itself to
// each view, and its header is the drag region).
const Capability APP_CAPABILITY{
    {"core:default", "opener:default", "core:window:allow-set-size", "core:window:allow-start-dragging"},
    {POPUP_WINDOW_LABEL},
    PageKind::Local};

// The injected bridge script subscribes to events for every page the shell
// serves, so the shell grants the subscription itself.
const Capability SHELL_EVENT_CAPABILITY{
    {"core:event:allow-listen", "core:event:allow-unlisten"}, {POPUP_WINDOW_LABEL}, PageKind::Local};

using PermissionRef = std::pair<std::string, std::string>;  // manifest key, permission identifier

// "core:window:allow-set-size" → {"core:window", "allow-set-size"}; a reference
// without a manifest key belongs to `home`.
PermissionRef split_reference(std::string_view reference, const std::string& home) {
  // The last colon separates the identifier, so "core:default" gives {"core", "default"} and
  // "core:window:allow-set-size" gives {"core:window", "allow-set-size"}.
  const auto colon = reference.rfind(':');
  // apply passes an empty home, so a bare top-level reference looks up the manifest "" and fails
  // as an unknown plugin unless such a manifest exists.
  if (colon == std::string_view::npos) return {home, std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

class Resolver {
 public:
  explicit Resolver(const AccessManifests& manifests) : m_manifests(manifests) {}

  // Recurses through sets; a set's members are resolved with the set's own manifest as their home,
  // so "allow-set-size" inside core:window's default resolves within core:window.
  Result<void, AccessResolveError> add(std::string_view reference, const std::string& home) {
    auto [manifest_key, identifier] = split_reference(reference, home);
    const auto manifest = m_manifests.find(manifest_key);
    if (manifest == m_manifests.end()) {
      return AccessResolveError{fmt::format("unknown plugin \"{}\" in permission \"{}\"", manifest_key, reference)};
    }
    const PermissionSet* set = nullptr;
    // "default" always selects default_set, so a named set called "default" is never reached.
    if (identifier == "default") {
      set = &manifest->second.default_set;
    } else if (auto found = manifest->second.permission_sets.find(identifier);
               found != manifest->second.permission_sets.end()) {
      set = &found->second;
    }
    if (set != nullptr) {
      // A set reached twice, or a set that reaches itself, is expanded once.
      if (!m_sets.emplace(manifest_key, identifier).second) return {};
      for (const std::string& member : set->permissions) {
        // The first failing member aborts the whole resolution, and the error propagates out of
        // every enclosing set.
        if (auto r = add(member, manifest_key); !r) return r;
      }
      return {};
    }
    // A name that is neither a set nor a permission of that manifest is an error.
    if (!manifest->second.permissions.contains(identifier)) {
      return AccessResolveError{fmt::format("unknown permission \"{}\"", reference)};
    }
    // A permission reached through several sets is kept once, because m_permissions is a set.
    m_permissions.emplace(std::move(manifest_key), std::move(identifier));
    return {};
  }

  const std::set<PermissionRef>& permissions() const { return m_permissions; }

 private:
  const AccessManifests& m_manifests;
  std::set<PermissionRef> m_sets;
  std::set<PermissionRef> m_permissions;
};

// Each capability gets a fresh Resolver, so duplicates are merged within one capability only; the
// table accumulates grants across capabilities.
Result<void, AccessResolveError> apply(const Capability& capability, const AccessManifests& manifests,
                                       ResolvedAccessTable& table) {
  Resolver resolver(manifests);
  for (std::string_view reference : capability.permissions) {
    if (auto r = resolver.add(reference, ""); !r) return r;
  }

  CommandGrant grant;
  for (std::string_view window : capability.windows) {
    auto pattern = GlobPattern::compile(window);
    if (!pattern) return AccessResolveError{pattern.error().text()};
    grant.windows.push_back(std::move(*pattern));
  }
  grant.context.kind = capability.page;

  // std::set iterates sorted by manifest key and then identifier, so scope slot numbers follow
  // that order, not the order of the references.
  for (const auto& [manifest_key, identifier] : resolver.permissions()) {
    const Permission& permission = manifests.at(manifest_key).permissions.at(identifier);
    const std::string plugin = plugin_name_of(manifest_key);
    const bool has_scope = permission.scope_allow.has_value() || permission.scope_deny.has_value();
    const bool has_commands = !permission.commands_allow.empty() || !permission.commands_deny.empty();

    PluginScope scope;
    if (permission.scope_allow) scope.allow = *permission.scope_allow;
    if (permission.scope_deny) scope.deny = *permission.scope_deny;

    // Copied per permission so that each copy can carry its own scope index without touching the
    // shared window list.
    CommandGrant command_grant = grant;
    if (has_scope && has_commands) {
      // A scope that comes with commands applies to those commands only.
      const std::size_t index = table.command_scopes.size();
      table.command_scopes.emplace(index, std::move(scope));
      command_grant.scope = index;
    } else if (has_scope) {
      // operator[] creates the plugin's entry on first use. With the built-in manifests,
      // allow-default-urls puts its four URL entries into global_scopes["opener"].allow.
      PluginScope& global = table.global_scopes[plugin];
      global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
      global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
    }
    for (const std::string& command : permission.commands_allow) {
      // Each command gets one grant per permission that allows it, for example under
      // "plugin:window|set_size".
      table.allowed[fmt::format("plugin:{}|{}", plugin, command)].push_back(command_grant);
    }
    for (const std::string& command : permission.commands_deny) {
      table.denied[fmt::format("plugin:{}|{}", plugin, command)].push_back(command_grant);
    }
  }
  return {};
}

// Lower-cases the scheme of an address ("HTTPS://x" → "https://x"), which is
// case-insensitive; the rest is compared as given.
std::string normalise_scheme(std::string_view url) {
  std::string out(url);
  const auto colon = out.find(':');
  if (colon == std::string::npos || colon == 0) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = out[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(other && i > 0)) return out;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// Entries that are not objects, lack a string "url", or whose pattern fails to compile are
// skipped. Patterns are compiled again on every call.
bool any_url_matches(const std::vector<nlohmann::json>& entries, const std::string& url) {
  for (const nlohmann::json& entry : entries) {
    if (!entry.is_object()) continue;
    const auto pattern_text = entry.find("url");
    if (pattern_text == entry.end() || !pattern_text->is_string()) continue;
    auto pattern = GlobPattern::compile(pattern_text->get<std::string>());
    if (pattern && pattern->matches(url)) return true;
  }
  return false;
}

template <class Patterns>
bool any_matches(const Patterns& patterns, std::string_view text) {
  for (const GlobPattern& pattern : patterns) {
    if (pattern.matches(text)) return true;
  }
  return false;
}

}  // namespace

// The page kind must match exactly; remote pages must also match one of the URL patterns. Then
// either the window label or the webview label must match. The built-in grants have no webview
// patterns, so only the window label counts for them.
bool CommandGrant::admits(const CallSite& site) const {
  if (context.kind != site.page) return false;
  if (context.kind == PageKind::Remote && !any_matches(context.urls, site.page_url)) return false;
  return any_matches(windows, site.window_label) || any_matches(webviews, site.webview_label);
}

// NotGranted falls through the switch to the generic message.
std::string AccessRefusal::text() const {
  switch (reason) {
    case Reason::Denied:
      return fmt::format("command {} denied", command);
    case Reason::CallerNotGranted:
      return fmt::format("command {} not allowed for this window and page", command);
    case Reason::NotGranted:
      break;
  }
  return fmt::format("command {} not allowed", command);
}

// Returns nullopt for a denied command, for an unknown one and when no grant admits the site, so a
// returned vector is never empty.
std::optional<std::vector<const CommandGrant*>> ResolvedAccessTable::matching_grants(std::string_view command,
                                                                                     const CallSite& site) const {
  if (denied.find(command) != denied.end()) return std::nullopt;
  const auto found = allowed.find(command);
  if (found == allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> out;
  for (const CommandGrant& grant : found->second) {
    if (grant.admits(site)) out.push_back(&grant);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Any entry in denied refuses the command regardless of call site, even when an allow grant would
// admit it. "plugin:window|close" is in neither map with the built-in manifests, so it is refused
// as NotGranted.
Result<void, AccessRefusal> ResolvedAccessTable::judge(std::string_view command, const CallSite& site) const {
  if (denied.find(command) != denied.end()) return AccessRefusal{AccessRefusal::Reason::Denied, std::string(command)};
  const auto found = allowed.find(command);
  if (found == allowed.end()) return AccessRefusal{AccessRefusal::Reason::NotGranted, std::string(command)};
  for (const CommandGrant& grant : found->second) {
    if (grant.admits(site)) return {};
  }
  return AccessRefusal{AccessRefusal::Reason::CallerNotGranted, std::string(command)};
}

// Null when no scope-only permission was granted for the plugin.
const PluginScope* ResolvedAccessTable::global_scope(std::string_view plugin) const {
  const auto found = global_scopes.find(plugin);
  return found == global_scopes.end() ? nullptr : &found->second;
}

// An empty allow list allows nothing; deny overrides any allow match.
bool opener_scope_allows(const PluginScope& scope, std::string_view url) {
  const std::string normalised = normalise_scheme(url);
  return any_url_matches(scope.allow, normalised) && !any_url_matches(scope.deny, normalised);
}

Result<ResolvedAccessTable, AccessResolveError> resolve_access_table(const AccessManifests& manifests) {
  ResolvedAccessTable table;
  for (const Capability* capability : {&APP_CAPABILITY, &SHELL_EVENT_CAPABILITY}) {
    // The first error ends the resolution and the partly built table is discarded.
    if (auto r = apply(*capability, manifests, table); !r) return r.error();
  }
  return table;
}

}  // namespace corvane::access
