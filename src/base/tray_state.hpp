#pragma once

#include <string>
#include <string_view>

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

// The user's wish for the edge agent.
enum class Intent { Running, Stopped };

// The variant's name exactly as the page reads it ("LoggedOut", ...).
std::string_view tray_kind_name(TrayState::Kind kind);

// Compact JSON: {"kind":"Paused"} or {"kind":"Error","message":"..."}.
std::string serialize_tray_state(const TrayState& state);

// Debug forms for log lines: "Paused", Error("text") with the text quoted.
std::string fmt_tray_state(const TrayState& state);
std::string_view fmt_intent(Intent intent);

}  // namespace corvane
