#pragma once

// The edge supervisor: runs the edge agent as a child process while the intent is
// Running, restarts it with a growing delay when it ends or cannot start, stops it
// when the intent turns Stopped, and publishes every status change.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/log_file.hpp"
#include "base/tray_state.hpp"
#include "edge_supervisor/supervisor_handle.hpp"
#include "runtime/runtime.hpp"

namespace corvane::edge {

// Restart delay at the start and after a stable run.
inline constexpr std::chrono::nanoseconds INITIAL_BACKOFF = 2s;
// Cap of the doubled delay.
inline constexpr std::chrono::nanoseconds MAX_BACKOFF = 30s;
// A run strictly longer than this resets the delay.
inline constexpr std::chrono::nanoseconds STABLE_RUN_THRESHOLD = 30s;

// The loop's durations. Production code uses the defaults; tests shrink them.
struct SupervisorTiming {
  std::chrono::nanoseconds initial_backoff = INITIAL_BACKOFF;
  std::chrono::nanoseconds max_backoff = MAX_BACKOFF;
  std::chrono::nanoseconds stable_run_threshold = STABLE_RUN_THRESHOLD;
};

class EdgeSupervisor {
 public:
  EdgeSupervisor(std::filesystem::path edge_binary, std::filesystem::path config_path,
                 std::filesystem::path supervisor_log, IntentSender intent_tx, IntentReceiver intent_rx,
                 StatusSender status_tx, SharedStatus status, std::shared_ptr<SupervisorSignals> signals,
                 SupervisorTiming timing);

  std::filesystem::path edge_binary;
  std::filesystem::path config_path;
  std::filesystem::path supervisor_log;
  // Kept for the whole life of the loop, so the intent channel never closes
  // under it; the loop never sends on it.
  IntentSender intent_tx;
  IntentReceiver intent_rx;
  StatusSender status_tx;
  SharedStatus status;
  std::shared_ptr<SupervisorSignals> signals;
  SupervisorTiming timing;
  // The agent holds the log's descriptor while it runs, so the log is moved aside
  // (to "<log>.1") at a start, once it holds this many bytes.
  std::uintmax_t log_rotate_bytes = LOG_ROTATE_BYTES;

  // A handle with further ends of the same channels and the same cell.
  SupervisorHandle make_handle() const;

  // Logs the status, stores it in the cell and broadcasts it; the cell is updated
  // even when nobody receives it.
  void emit_status(TrayState state);
};

// Opens the channels and the cell (holding LoggedOut). Cannot fail.
EdgeSupervisor create_supervisor(std::filesystem::path edge_binary, std::filesystem::path config_path,
                                 std::filesystem::path supervisor_log, Intent initial,
                                 SupervisorTiming timing = {});

// The loop task; it owns the supervisor and never ends on its own. Start it with
// runtime::spawn(run_supervisor(std::move(supervisor))).
runtime::Task<void> run_supervisor(EdgeSupervisor supervisor);

// The restart delay after a wait with `backoff`: back to the initial delay when
// the agent ran strictly longer than the stable-run threshold, else doubled up to
// the cap. A start that failed counts as a run of no length.
std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff, std::chrono::nanoseconds run_length,
                                      const SupervisorTiming& timing);

// Waits until `delay` has passed or a change of the intent is seen on `rx`,
// whichever comes first; the change, if any, is marked seen.
runtime::Task<void> wait_backoff(std::chrono::nanoseconds delay, IntentReceiver& rx);

}  // namespace corvane::edge
