/*
 * Reports which traces of a separately installed agent exist: default_cli_probe_paths fills in the
 * platform's locations, probe_cli_hits checks binaries, then configs, then the autostart unit, and
 * cli_hit_kind_name gives each hit's kind its text.
 */
#include "app/install_probes.hpp"

#include <fmt/format.h>

#include "app/agent_platform.hpp"
#include "core/path_probe.hpp"
#include "os/os.hpp"

namespace corvane::app {

std::string_view cli_hit_kind_name(CliHit::Kind kind) {
  switch (kind) {
    case CliHit::Kind::Binary: return "binary";
    case CliHit::Kind::Config: return "config";
    case CliHit::Kind::Autostart: return "autostart";
  }
  // Reached only for a value outside the three enumerators.
  return "binary";
}

CliProbePaths default_cli_probe_paths() {
  CliProbePaths paths;
  for (const std::string_view p : platform::CLI_BINARY_PATHS) paths.binaries.emplace_back(p);
  for (const std::string_view p : platform::CLI_CONFIG_PATHS) paths.configs.emplace_back(p);
  // An empty variable name means the autostart path is used as built; when the variable is named
  // but unset at run time, autostart_unit stays empty and no autostart check is made.
  if (platform::CLI_AUTOSTART_ROOT_ENV.empty()) {
    paths.autostart_unit = std::filesystem::path(platform::CLI_AUTOSTART_PATH);
  } else if (auto root = os::get_env(std::string(platform::CLI_AUTOSTART_ROOT_ENV).c_str())) {
    // The folder is the environment's, not the build machine's.
    paths.autostart_unit = std::filesystem::path(*root) / platform::CLI_AUTOSTART_PATH;
  }
  return paths;
}

std::vector<CliHit> probe_cli_hits(const CliProbePaths& paths) {
  std::vector<CliHit> hits;
  for (const auto& p : paths.binaries) {
    if (path_exists(p)) hits.push_back({CliHit::Kind::Binary, p.string()});
  }
  for (const auto& p : paths.configs) {
    if (path_exists(p)) hits.push_back({CliHit::Kind::Config, p.string()});
  }
  if (paths.autostart_unit && path_exists(*paths.autostart_unit)) {
    hits.push_back({CliHit::Kind::Autostart, fmt::format(fmt::runtime(paths.autostart_detail), paths.autostart_unit->string())});
  }
  return hits;
}

}  // namespace corvane::app
