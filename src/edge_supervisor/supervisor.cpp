#include "edge_supervisor/supervisor.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "os/files.hpp"
#include "os/os.hpp"
#include "os/process.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/race.hpp"
#include "runtime/watch.hpp"

namespace corvane::edge {

namespace asio = boost::asio;

EdgeSupervisor::EdgeSupervisor(std::filesystem::path edge_binary_, std::filesystem::path config_path_,
                               std::filesystem::path supervisor_log_, IntentSender intent_tx_,
                               IntentReceiver intent_rx_, StatusSender status_tx_, SharedStatus status_,
                               std::shared_ptr<SupervisorSignals> signals_, SupervisorTiming timing_)
    : edge_binary(std::move(edge_binary_)),
      config_path(std::move(config_path_)),
      supervisor_log(std::move(supervisor_log_)),
      intent_tx(std::move(intent_tx_)),
      intent_rx(std::move(intent_rx_)),
      status_tx(std::move(status_tx_)),
      status(std::move(status_)),
      signals(std::move(signals_)),
      timing(timing_) {}

SupervisorHandle EdgeSupervisor::make_handle() const { return SupervisorHandle(intent_tx, status_tx, status, signals); }

void EdgeSupervisor::emit_status(TrayState state) {
  append_debug_log("supervisor: emit " + fmt_tray_state(state));
  const std::size_t receivers = publish_status(*status, status_tx, std::move(state));
  append_debug_log("supervisor: broadcast receivers={}", receivers);
}

EdgeSupervisor create_supervisor(std::filesystem::path edge_binary, std::filesystem::path config_path,
                                 std::filesystem::path supervisor_log, Intent initial, SupervisorTiming timing) {
  auto intent = runtime::Watch<Intent>::create(initial);
  auto broadcast = runtime::Broadcast<TrayState>::create(STATUS_CHANNEL_CAPACITY);
  // Until the bridge subscribes, statuses reach nobody.
  { auto first_receiver = std::move(broadcast.receiver); }
  return EdgeSupervisor(std::move(edge_binary), std::move(config_path), std::move(supervisor_log),
                        std::move(intent.sender), std::move(intent.receiver), std::move(broadcast.sender),
                        std::make_shared<StatusCell>(), std::make_shared<SupervisorSignals>(), timing);
}

std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff, std::chrono::nanoseconds run_length,
                                      const SupervisorTiming& timing) {
  if (run_length > timing.stable_run_threshold) return timing.initial_backoff;
  return std::min(2 * backoff, timing.max_backoff);
}

runtime::Task<void> wait_backoff(std::chrono::nanoseconds delay, IntentReceiver& rx) {
  // Both ends are logged so that a reader of the log can tell a restart that waited
  // out its delay from one that a pause or a reconnect brought forward.
  append_debug_log("supervisor: back-off {} ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
  auto elapsed = runtime::sleep(delay);
  auto changed = rx.changed();
  const auto first = co_await runtime::race(std::move(elapsed), std::move(changed));
  append_debug_log(std::string(first.index() == 0 ? "supervisor: back-off over"
                                                  : "supervisor: back-off cut short by an intent change"));
}

namespace {

// Creates the log's folder, moves a full log aside and opens the log: only a regular
// file in a folder of the user's own, never through a link at either's name and never
// waiting on a pipe.
Result<os::OutputFile, std::error_code> open_supervisor_log(const EdgeSupervisor& supervisor) {
  const auto& log = supervisor.supervisor_log;
  if (log.has_parent_path()) {
    if (auto made = os::create_private_folders(log.parent_path()); !made) return made.error();
  }
  rotate_log(log, supervisor.log_rotate_bytes);
  return os::OutputFile::open_append(log);
}

// Starts the agent with its output in the supervisor log. When the log cannot be
// used the agent starts all the same, its output discarded and the reason in the
// debug log. File-system work and the start itself may stall, so this runs on the
// blocking pool.
Result<os::Child, std::error_code> start_agent(const EdgeSupervisor& supervisor,
                                               const asio::any_io_executor& executor) {
  // Looked at before every start, not only when the program was found: a program that
  // another user puts at a missing candidate later, or swaps in where a folder lets
  // them, would run with this user's rights. A refused program is reported as one
  // that cannot start.
  std::string why;
  if (auto own = os::check_own_program(supervisor.edge_binary, why); !own) {
    if (!why.empty()) {
      append_debug_log("supervisor: refused {}: {}", outside_text(supervisor.edge_binary.string()),
                       outside_text(why));
    }
    return own.error();
  }
  auto log = open_supervisor_log(supervisor);
  if (!log) {
    append_debug_log("supervisor: log {} cannot be used ({}); the agent's output is discarded",
                     outside_text(supervisor.supervisor_log.string()), os::error_text(log.error()));
    log = os::OutputFile::discard();
  }
  const std::array<std::string, 2> args{"-c", supervisor.config_path.string()};
  return os::Child::spawn(executor, supervisor.edge_binary, args, log ? &*log : nullptr);
}

std::string exit_text(const Result<os::ExitStatus, std::error_code>& end) {
  if (!end) return fmt::format("edge wait failed: {}", os::error_text(end.error()));
  if (end->success()) return "edge exited cleanly";
  return fmt::format("edge exited: {}", end->text());
}

}  // namespace

runtime::Task<void> run_supervisor(EdgeSupervisor supervisor) {
  const auto executor = co_await asio::this_coro::executor;
  IntentReceiver rx = supervisor.intent_rx;
  std::chrono::nanoseconds backoff = supervisor.timing.initial_backoff;

  for (;;) {
    if (rx.borrow() == Intent::Stopped) {
      supervisor.emit_status(TrayState::paused());
      supervisor.signals->set_idle(true);
      auto changed = co_await rx.changed();
      supervisor.signals->set_idle(false);
      // The supervisor holds a sender of its own, so the channel cannot close
      // while this task lives; should it ever, there is nothing left to obey.
      if (!changed) co_return;
      continue;
    }

    supervisor.emit_status(TrayState::connecting());
    auto start = [&supervisor, &executor] { return start_agent(supervisor, executor); };
    auto child = co_await runtime::blocking(start);
    if (!child) {
      supervisor.emit_status(TrayState::error(fmt::format("spawn failed: {}\npath: {}", os::error_text(child.error()),
                                                          supervisor.edge_binary.string())));
      co_await wait_backoff(backoff, rx);
      backoff = next_backoff(backoff, std::chrono::nanoseconds(0), supervisor.timing);
      continue;
    }

    const auto started = std::chrono::steady_clock::now();
    // The intent side only looks: should the agent's end win while a change
    // arrives too, the change stays pending and ends the back-off that follows.
    auto ended = child->wait();
    auto changed = rx.until_changed();
    auto first = co_await runtime::race(std::move(ended), std::move(changed));

    if (first.index() == 0) {
      // Measured at the end, before the wait; the delay changes only after it.
      const std::chrono::nanoseconds run_length = std::chrono::steady_clock::now() - started;
      supervisor.emit_status(TrayState::error(exit_text(std::get<0>(first))));
      co_await wait_backoff(backoff, rx);
      backoff = next_backoff(backoff, run_length, supervisor.timing);
      continue;
    }

    rx.mark_seen();
    const Intent now = rx.borrow();
    append_debug_log("supervisor: intent changed mid-run -> {}, killing child", fmt_intent(now));
    const auto kill = child->start_kill();
    const auto end = co_await child->wait();
    append_debug_log("supervisor: child killed: start_kill={}, wait_status={}", kill.has_value(),
                                 end.has_value());
  }
}

}  // namespace corvane::edge
