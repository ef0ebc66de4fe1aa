/*
 * Turns a TrayState or Intent into text: the exact variant names the page reads, the ordered JSON
 * value sent with each status, and debug strings for log lines. Both tray_state_json and
 * fmt_tray_state build on tray_kind_name and add the message only for Error.
 */
#include "base/tray_state.hpp"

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
  // Reached only for a value outside the enumerators, for example one cast from an integer; such a
  // value reads as "LoggedOut".
  return "LoggedOut";
}

nlohmann::ordered_json tray_state_json(const TrayState& state) {
  nlohmann::ordered_json out;
  out["kind"] = tray_kind_name(state.kind);
  if (state.kind == TrayState::Kind::Error) out["message"] = state.message;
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
