#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::access {

// A permission of a plugin: the commands it allows or denies, and optionally
// the scope values it grants.
struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// A named group of permission references. A reference is a permission (or set)
// of the same manifest, or "<manifest key>:default" for another manifest's
// default set.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// Everything one plugin offers.
struct AccessManifest {
  PermissionSet default_set;
  std::optional<nlohmann::json> scope_schema;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

// Keyed by manifest key ("core", "core:window", "opener", …).
using AccessManifests = std::map<std::string, AccessManifest>;

// The manifests of the shell's core plugins and of the URL opener.
AccessManifests builtin_access_manifests();

// The plugin name a manifest's commands are addressed by: the key without a
// leading "core:" ("core:window" → "window").
std::string plugin_name_of(const std::string& manifest_key);

}  // namespace corvane::access
