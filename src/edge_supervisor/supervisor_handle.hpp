#pragma once

// What the shell keeps of a running supervisor: further ends of its intent and
// status channels, a share of its status cell, and the signals of its lifecycle.
// Copies act on the same supervisor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "base/tray_state.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace corvane::edge {

using namespace std::chrono_literals;

// Capacity of the status broadcast: a receiver more than this many values behind
// loses the oldest.
inline constexpr std::size_t STATUS_CHANNEL_CAPACITY = 16;

// How long the quit path waits at most for the agent of a stopped supervisor.
inline constexpr std::chrono::steady_clock::duration QUIT_AGENT_WAIT = 3s;

using IntentSender = runtime::Watch<Intent>::Sender;
using IntentReceiver = runtime::Watch<Intent>::Receiver;
using StatusSender = runtime::Broadcast<TrayState>::Sender;
using StatusReceiver = runtime::Broadcast<TrayState>::Receiver;

// The latest status; the supervisor and every handle share one.
struct StatusCell {
  std::mutex mutex;
  TrayState value = TrayState::logged_out();
};
using SharedStatus = std::shared_ptr<StatusCell>;

// The one way a status is written, by the loop and by every handle alike: the cell is
// set and the value broadcast under the cell's lock, so the last status the page was
// sent is always the one the cell holds, whichever threads write at once. Returns how
// many receivers it reached (none is not an error: the bridge may not listen yet).
std::size_t publish_status(StatusCell& cell, StatusSender& sender, TrayState state);

// As publish_status, but only while the cell holds one of the kinds `from`, checked
// in the same step; returns whether it wrote.
bool publish_status_from(StatusCell& cell, StatusSender& sender, std::initializer_list<TrayState::Kind> from,
                         TrayState state);

// Lifecycle of one supervisor, shared by it and its handles.
class SupervisorSignals {
 public:
  // Set once by the shell when it gives the supervisor up (sign-out, server
  // change, quit).
  runtime::Event retired;

  // Kept by the supervisor loop: true while it sits paused with no agent running.
  void set_idle(bool idle);
  // Waits on the calling thread until the loop is idle or `limit` has passed;
  // returns whether it became idle.
  bool wait_idle(std::chrono::steady_clock::duration limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_idle = false;
};

class SupervisorHandle {
 public:
  SupervisorHandle(IntentSender intent_tx, StatusSender status_tx, SharedStatus status,
                   std::shared_ptr<SupervisorSignals> signals);

  // Sends the user's intent to the loop; every send counts as a change, also a
  // repeat. Fails, giving the value back, only when the loop's receivers are gone.
  Result<void, Intent> send_intent(Intent intent);

  // Replaces the status and broadcasts it (pause and resume commands).
  void force_state(TrayState state);

  // Connecting -> Online, as one step under the status lock; otherwise nothing.
  void mark_online();
  // Online -> Connecting, as one step under the status lock; otherwise nothing.
  void mark_connecting();
  // Connecting or Online -> Error(text), as one step under the status lock;
  // otherwise nothing, so a pause or the agent's own error is never covered.
  void mark_error(std::string text);

  TrayState current_status() const;

  // A new receiver of every status broadcast from now on (the bridge's).
  StatusReceiver subscribe_status() const;

  // Marks the supervisor as given up by the shell. Call after send_intent(Stopped).
  // The loop itself is not affected: it stops the agent because of the intent.
  //
  // A task that must end with the supervisor (the status poller) waits for it
  // with `co_await handle.wait_retired()`, typically raced against its own work:
  //     auto polled = poll_once(...);
  //     auto retired = handle.wait_retired();
  //     auto outcome = co_await runtime::race(std::move(polled), std::move(retired));
  //     if (outcome.index() == 1) co_return;   // retired: end now
  // or looks at `is_retired()` between its steps.
  void retire();
  bool is_retired() const;
  // Completes once retire() was called on any copy; cancellable.
  runtime::Task<void> wait_retired() const;

  // For the quit path, on a thread that may block (never a run-time worker):
  // after send_intent(Stopped), waits until the loop has stopped the agent and is
  // paused, at most `limit`. Returns whether that happened in time.
  bool wait_agent_ended(std::chrono::steady_clock::duration limit = QUIT_AGENT_WAIT) const;

 private:
  IntentSender m_intent_tx;
  StatusSender m_status_tx;
  SharedStatus m_status;
  std::shared_ptr<SupervisorSignals> m_signals;
};

}  // namespace corvane::edge
