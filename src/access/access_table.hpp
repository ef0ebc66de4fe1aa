#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "access/access_manifest.hpp"
#include "access/call_site.hpp"
#include "access/glob_pattern.hpp"

namespace corvane::access {

// The kind of page a grant admits: local pages, or remote pages whose address
// matches one of `urls`.
struct GrantContext {
  PageKind kind = PageKind::Local;
  std::vector<GlobPattern> urls;
};

struct CommandGrant {
  std::optional<std::size_t> scope;  // index into ResolvedAccessTable::command_scopes
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  GrantContext context;

  bool admits(const CallSite& site) const;
};

struct PluginScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Why a built-in command call was refused; the text names the command.
struct AccessRefusal {
  enum class Reason { NotGranted, Denied, CallerNotGranted };
  Reason reason;
  std::string command;

  std::string text() const;
};

struct ResolvedAccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::size_t, PluginScope> command_scopes;
  std::map<std::string, PluginScope, std::less<>> global_scopes;
  bool app_manifest_present = false;

  // The grants of `command` (a whole "plugin:…|…" key, compared byte for byte)
  // that admit the call; nothing when the key is denied or absent, or none admits it.
  std::optional<std::vector<const CommandGrant*>> matching_grants(std::string_view command,
                                                                  const CallSite& site) const;

  // Whether the page may run the built-in command `command` from `site`.
  Result<void, AccessRefusal> judge(std::string_view command, const CallSite& site) const;

  // The global scope of a plugin ("opener"), if it has one.
  const PluginScope* global_scope(std::string_view plugin) const;
};

// Whether the opener may open `url` under `scope`: some "url" pattern of `allow`
// matches and none of `deny` does. The scheme is compared without regard to case.
bool opener_scope_allows(const PluginScope& scope, std::string_view url);

struct AccessResolveError {
  std::string detail;
  std::string text() const { return detail; }
};

// Grants the default sets of every core plugin and of the opener, with the
// window plugin's resize and drag permissions, to the window "popup" for local
// pages, and records the shell's own event subscription for the same window.
Result<ResolvedAccessTable, AccessResolveError> resolve_access_table(const AccessManifests& manifests);

}  // namespace corvane::access
