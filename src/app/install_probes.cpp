#include "app/install_probes.hpp"

#include <fmt/format.h>

#include "core/path_probe.hpp"

namespace corvane::app {

std::string_view cli_hit_kind_name(CliHit::Kind kind) {
  switch (kind) {
    case CliHit::Kind::Binary: return "binary";
    case CliHit::Kind::Config: return "config";
    case CliHit::Kind::Autostart: return "autostart";
  }
  return "binary";
}

const CliProbePaths& default_cli_probe_paths() {
  static const CliProbePaths paths{
      {"/usr/local/bin/corvane-edge", "/usr/bin/corvane-edge"},
      {"/usr/local/etc/corvane/corvane-edge.yaml", "/etc/corvane/corvane-edge.yaml"},
      std::filesystem::path("/etc/systemd/system/corvane-edge.service"),
  };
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
    hits.push_back({CliHit::Kind::Autostart, fmt::format("Systemd unit: corvane-edge ({})", paths.autostart_unit->string())});
  }
  return hits;
}

}  // namespace corvane::app
