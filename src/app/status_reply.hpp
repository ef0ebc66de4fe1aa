#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tray_state.hpp"

namespace corvane::app {

// One sign of a separate installation of the edge agent on this computer.
struct CliHit {
  enum class Kind { Binary, Config, Autostart };
  Kind kind;
  std::string detail;

  bool operator==(const CliHit&) const = default;
};

// "binary", "config", "autostart".
std::string_view cli_hit_kind_name(CliHit::Kind kind);

// Where a separate installation of the agent leaves its traces, in probe order.
struct CliProbePaths {
  std::vector<std::filesystem::path> binaries;
  std::vector<std::filesystem::path> configs;
  std::optional<std::filesystem::path> autostart_unit;
};

// The system-wide locations an installed agent package uses.
const CliProbePaths& default_cli_probe_paths();

// Existence probes only (a folder counts, links are followed); anything that cannot
// be examined is no hit.
std::vector<CliHit> probe_cli_hits(const CliProbePaths& paths);

// What cmd_get_status answers.
struct StatusReply {
  TrayState tray;
  bool logged_in = false;
  std::vector<CliHit> cli_hits;
  std::string base_url;
  std::optional<std::string> locale;
};

// Compact JSON with the keys "tray", "logged_in", "cli_hits", "base_url", "locale" in
// that order.
std::string serialize_status_reply(const StatusReply& reply);

}  // namespace corvane::app
