#pragma once

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "app/popup_window.hpp"
#include "app/install_probes.hpp"
#include "auth/sign_in_session.hpp"
#include "edge_supervisor/supervisor.hpp"
#include "os/credential_store.hpp"
#include "runtime/event.hpp"
#include "shell/app.hpp"
#include "status_poller/status_poller.hpp"

namespace corvane::app {

// The service addresses in effect for this run.
struct ServerSettings {
  std::string base_url;
  std::string manager_addr;
};

// What the shell's routines reach outside the process through. The program uses the
// desktop's credential store and the fixed intervals; tests put in an in-memory
// store, local probe paths and short intervals.
struct AppServices {
  os::CredentialStore* credentials = nullptr;
  CliProbePaths cli_probes = default_cli_probe_paths();
  edge::SupervisorTiming supervisor_timing{};
  poller::PollerTiming poller_timing{};
  auth::SignInTiming sign_in_timing{};
  AutohideTiming autohide_timing{};
  // How long quitting waits for a stopped agent to end, so it never outlives the client.
  std::chrono::steady_clock::duration quit_agent_wait = edge::QUIT_AGENT_WAIT;
};

// One sign-in's claim on the account. `ended` is set once a newer sign-in, a
// sign-out or a server change has replaced it; from then on nothing it does may reach
// the store, the files, the supervisor or a server. The fields other than `ended` are
// guarded by the owning `AppState::SignIns` mutex.
struct SignInBinding {
  explicit SignInBinding(std::string url) : base_url(std::move(url)) {}
  const std::string base_url;  // the server the sign-in started with
  runtime::Event ended;
  auth::SignInCanceller exchange;  // its browser exchange, while it waits for the browser
  bool committing = false;         // it has its token; only a sign-out or server change ends it
};

// The one shared object of the shell, registered with the application by the setup
// hook and borrowed by every command and handler.
//
// Lock order: `supervisor` may be held while `server` is taken (only when a supervisor
// starts) and while a supervisor's status cell is read; never the reverse.
// `edge_binary` is never held together with another lock.
struct AppState {
  AppState(std::filesystem::path config, std::filesystem::path log, ServerSettings settings, AppServices svc)
      : config_path(std::move(config)), log_file(std::move(log)), server(std::move(settings)), services(std::move(svc)) {}

  const std::filesystem::path config_path;  // the edge agent's configuration file
  const std::filesystem::path log_file;     // the edge agent's own log
  Guarded<ServerSettings> server;
  Guarded<std::filesystem::path> edge_binary;
  Guarded<std::optional<edge::SupervisorHandle>> supervisor;
  // The sign-ins of this run that have not ended (app/sign_in.cpp). Each is bound to
  // the server it started on; a sign-out or a server change ends them all, a new
  // sign-in ends the ones still waiting for the browser.
  struct SignIns {
    std::mutex mutex;
    std::vector<std::shared_ptr<SignInBinding>> live;
  } sign_ins;
  AppServices services;

  os::CredentialStore& credentials() const { return *services.credentials; }
};

Guarded<ServerSettings>::Lock lock_server_settings(AppState& state);
Guarded<std::filesystem::path>::Lock lock_edge_binary(AppState& state);

// The registered AppState; its absence is a fatal internal error.
AppState& get_app_state(shell::App& app);

ServerSettings copy_server_settings(AppState& state);

// Takes the supervisor out of the state (when there is one), tells it to stop and
// retires it, all under the lock. Gives the retired handle back so a caller may
// wait for the agent's end; dropping it waits for nothing.
std::optional<edge::SupervisorHandle> take_and_stop_supervisor(AppState& state);

}  // namespace corvane::app
