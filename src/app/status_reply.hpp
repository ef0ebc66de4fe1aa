#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/install_probes.hpp"
#include "base/tray_state.hpp"
#include "shell/json.hpp"

namespace corvane::app {

// What cmd_get_status answers.
struct StatusReply {
  TrayState tray;
  bool logged_in = false;
  std::vector<CliHit> cli_hits;
  std::string base_url;
  std::optional<std::string> locale;
};

// The reply's value with the keys "tray", "logged_in", "cli_hits", "base_url",
// "locale" in that order. A base URL from the environment may hold any bytes; the
// shell's encoder replaces invalid UTF-8, so the reply still goes out.
shell::Json status_reply_json(const StatusReply& reply);

}  // namespace corvane::app
