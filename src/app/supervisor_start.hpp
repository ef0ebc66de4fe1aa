#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/tray_bridge.hpp"
#include "base/tray_state.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

inline constexpr std::string_view SUPERVISOR_LOG_NAME = "corvane-edge-supervisor.log";

// What a new supervisor starts from: the server's address, the saved intent and the
// token for its poller (none: no poller).
struct SupervisorStart {
  std::string base_url;
  Intent initial = Intent::Running;
  std::optional<std::string> token;
};

// Reads state.json and, when no token is given, the credential store. Blocks: call it
// on the blocking pool, and never while holding the supervisor lock.
SupervisorStart read_supervisor_start(AppState& state, std::optional<std::string> token);

// Brings up a supervisor for the agent with its bridge to the page, its status
// poller (only with a token) and its loop, unless one is registered already; then
// nothing happens and the arguments are dropped. Reads nothing that may stall.
void install_supervisor(const shell::AppHandle& app, AppState& state, std::filesystem::path edge_binary,
                        std::filesystem::path config_path, SupervisorStart start);

// Both, from a task: the reads on the blocking pool, then the start.
runtime::Task<void> start_supervisor(shell::AppHandle app, AppState& state, std::filesystem::path edge_binary,
                                     std::filesystem::path config_path, std::optional<std::string> token);

}  // namespace corvane::app
