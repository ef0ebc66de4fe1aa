#include "app/status_reply.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

std::string serialize_status_reply(const StatusReply& reply) {
  nlohmann::ordered_json out;
  out["tray"] = nlohmann::ordered_json::parse(serialize_tray_state(reply.tray));
  out["logged_in"] = reply.logged_in;
  out["cli_hits"] = nlohmann::ordered_json::array();
  for (const auto& hit : reply.cli_hits) {
    nlohmann::ordered_json item;
    item["kind"] = cli_hit_kind_name(hit.kind);
    item["detail"] = hit.detail;
    out["cli_hits"].push_back(std::move(item));
  }
  out["base_url"] = reply.base_url;
  out["locale"] = reply.locale ? nlohmann::ordered_json(*reply.locale) : nlohmann::ordered_json(nullptr);
  // A base URL from the environment may hold any bytes; the reply must still go out.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane::app
