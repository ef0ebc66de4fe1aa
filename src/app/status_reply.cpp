/*
 * Builds the JSON object for a status reply, with one key per field, the tray state nested and
 * each CLI hit as a kind-and-detail object.
 */
#include "app/status_reply.hpp"

namespace corvane::app {

shell::Json status_reply_json(const StatusReply& reply) {
  shell::Json out;
  out["tray"] = tray_state_json(reply.tray);
  out["logged_in"] = reply.logged_in;
  out["cli_hits"] = shell::Json::array();
  for (const auto& hit : reply.cli_hits) {
    shell::Json item;
    item["kind"] = cli_hit_kind_name(hit.kind);
    item["detail"] = hit.detail;
    out["cli_hits"].push_back(std::move(item));
  }
  out["base_url"] = reply.base_url;
  // A missing locale becomes JSON null, not an empty string.
  out["locale"] = reply.locale ? shell::Json(*reply.locale) : shell::Json(nullptr);
  return out;
}

}  // namespace corvane::app
