#include "base/tray_state.hpp"

#include <nlohmann/json.hpp>

#include "json/debug_quote.hpp"

namespace corvane {

std::string_view tray_kind_name(TrayState::Kind kind) {
  switch (kind) {
    case TrayState::Kind::LoggedOut: return "LoggedOut";
    case TrayState::Kind::Paused: return "Paused";
    case TrayState::Kind::Connecting: return "Connecting";
    case TrayState::Kind::Online: return "Online";
    case TrayState::Kind::Error: return "Error";
  }
  return "LoggedOut";
}

std::string serialize_tray_state(const TrayState& state) {
  std::string out = "{\"kind\":\"";
  out += tray_kind_name(state.kind);
  out += '"';
  if (state.kind == TrayState::Kind::Error) {
    out += ",\"message\":";
    // Invalid UTF-8 is replaced rather than refused: a status must always reach the page.
    out += nlohmann::json(state.message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

std::string fmt_tray_state(const TrayState& state) {
  if (state.kind != TrayState::Kind::Error) return std::string(tray_kind_name(state.kind));
  return "Error(" + json::debug_quote(state.message) + ")";
}

std::string_view fmt_intent(Intent intent) {
  return intent == Intent::Running ? "Running" : "Stopped";
}

}  // namespace corvane
