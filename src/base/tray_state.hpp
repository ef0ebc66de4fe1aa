#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// The one status the popup shows. A plain value: copies are independent.
struct TrayState {
  enum class Kind { LoggedOut, Paused, Connecting, Online, Error };

  Kind kind = Kind::LoggedOut;
  std::string message;  // only for Error

  static TrayState logged_out() { return {Kind::LoggedOut, {}}; }
  static TrayState paused() { return {Kind::Paused, {}}; }
  static TrayState connecting() { return {Kind::Connecting, {}}; }
  static TrayState online() { return {Kind::Online, {}}; }
  static TrayState error(std::string text) { return {Kind::Error, std::move(text)}; }

  bool operator==(const TrayState&) const = default;
};

// The event that carries every new status to the page.
inline constexpr std::string_view TRAY_STATE_EVENT = "tray_state_changed";

// The user's wish for the edge agent.
enum class Intent { Running, Stopped };

// The variant's name exactly as the page reads it ("LoggedOut", ...).
std::string_view tray_kind_name(TrayState::Kind kind);

// The value the page receives: {"kind":"Paused"} or {"kind":"Error","message":"..."},
// keys in that order. The message is kept as it is; the shell's encoder replaces
// invalid UTF-8, so a status always reaches the page.
nlohmann::ordered_json tray_state_json(const TrayState& state);

// Debug forms for log lines: "Paused", Error("text") with the text quoted.
std::string fmt_tray_state(const TrayState& state);
std::string_view fmt_intent(Intent intent);

}  // namespace corvane
