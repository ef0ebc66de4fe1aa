/*
 * Holds the mutex-guarded state that a supervisor shares with its handles: the status cell, which
 * is written through publish_status or publish_status_from, and the idle flag that the loop sets
 * and the quit path waits on. Handle methods are thin forwards onto the intent watch, the status
 * broadcast, the cell and the retired event.
 */
#include "edge_supervisor/supervisor_handle.hpp"

#include <algorithm>
#include <utility>

#include "base/debug_log.hpp"

namespace corvane::edge {

void SupervisorSignals::set_idle(bool idle) {
  {
    std::lock_guard lock(m_mutex);
    m_idle = idle;
  }
  // Notified after the lock is released, so woken waiters can take the lock at once.
  m_changed.notify_all();
}

bool SupervisorSignals::wait_idle(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(m_mutex);
  // The predicate is checked before the first wait and after every wake, so an already idle loop
  // returns true at once and a spurious wake does not end the wait; false means `limit` passed
  // while the loop was still busy.
  return m_changed.wait_for(lock, limit, [this] { return m_idle; });
}

std::size_t publish_status(StatusCell& cell, StatusSender& sender, TrayState state) {
  std::lock_guard lock(cell.mutex);
  cell.value = state;
  // The send happens under the cell's lock, so two publishers cannot interleave and leave the cell
  // different from the last broadcast value. A failed send counts as zero receivers.
  auto sent = sender.send(std::move(state));
  return sent ? *sent : 0;
}

bool publish_status_from(StatusCell& cell, StatusSender& sender, std::initializer_list<TrayState::Kind> from,
                         TrayState state) {
  std::lock_guard lock(cell.mutex);
  // A kind not in `from` leaves both the cell and the broadcast untouched: mark_online while the
  // cell holds Paused writes nothing.
  if (std::find(from.begin(), from.end(), cell.value.kind) == from.end()) return false;
  cell.value = state;
  (void)sender.send(std::move(state));
  return true;
}

SupervisorHandle::SupervisorHandle(IntentSender intent_tx, StatusSender status_tx, SharedStatus status,
                                   std::shared_ptr<SupervisorSignals> signals)
    : m_intent_tx(std::move(intent_tx)),
      m_status_tx(std::move(status_tx)),
      m_status(std::move(status)),
      m_signals(std::move(signals)) {}

Result<void, Intent> SupervisorHandle::send_intent(Intent intent) { return m_intent_tx.send(intent); }

void SupervisorHandle::force_state(TrayState state) {
  append_debug_log("handle.force_state " + fmt_tray_state(state));
  (void)publish_status(*m_status, m_status_tx, std::move(state));
}

void SupervisorHandle::mark_online() {
  (void)publish_status_from(*m_status, m_status_tx, {TrayState::Kind::Connecting}, TrayState::online());
}

void SupervisorHandle::mark_connecting() {
  (void)publish_status_from(*m_status, m_status_tx, {TrayState::Kind::Online}, TrayState::connecting());
}

void SupervisorHandle::mark_error(std::string text) {
  (void)publish_status_from(*m_status, m_status_tx, {TrayState::Kind::Connecting, TrayState::Kind::Online},
                            TrayState::error(std::move(text)));
}

TrayState SupervisorHandle::current_status() const {
  std::lock_guard lock(m_status->mutex);
  return m_status->value;
}

StatusReceiver SupervisorHandle::subscribe_status() const { return m_status_tx.subscribe(); }

void SupervisorHandle::retire() { m_signals->retired.set(); }

bool SupervisorHandle::is_retired() const { return m_signals->retired.is_set(); }

runtime::Task<void> SupervisorHandle::wait_retired() const {
  // Keep the signal alive in the frame even when the handle goes away meanwhile.
  auto signals = m_signals;
  co_await signals->retired.wait();
}

bool SupervisorHandle::wait_agent_ended(std::chrono::steady_clock::duration limit) const {
  // Blocks the calling thread on the condition variable, so this must not run on a run-time
  // worker.
  return m_signals->wait_idle(limit);
}

}  // namespace corvane::edge
