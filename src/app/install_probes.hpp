#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_platform.hpp"

namespace corvane::app {

// One sign of a separate installation of the edge agent on this computer. The agent
// installed on its own is its command-line ("CLI") install, hence the name, which is
// kept because the page's status record carries these as "cli_hits".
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
  // The autostart hit's detail, "{}" for the path; this platform's by default.
  std::string autostart_detail = std::string(platform::CLI_AUTOSTART_DETAIL);
};

// The system-wide locations an installed agent package uses on this platform.
CliProbePaths default_cli_probe_paths();

// Existence probes only (a folder counts, links are followed); anything that cannot
// be examined is no hit.
std::vector<CliHit> probe_cli_hits(const CliProbePaths& paths);

}  // namespace corvane::app
