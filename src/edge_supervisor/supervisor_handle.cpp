#include "edge_supervisor/supervisor_handle.hpp"

#include <utility>

#include "base/debug_log.hpp"

namespace corvane::edge {

void SupervisorSignals::set_idle(bool idle) {
  {
    std::lock_guard lock(m_mutex);
    m_idle = idle;
  }
  m_changed.notify_all();
}

bool SupervisorSignals::wait_idle(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [this] { return m_idle; });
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
  {
    std::lock_guard lock(m_status->mutex);
    m_status->value = state;
  }
  (void)m_status_tx.send(std::move(state));
}

void SupervisorHandle::mark_online() {
  std::lock_guard lock(m_status->mutex);
  if (m_status->value.kind != TrayState::Kind::Connecting) return;
  m_status->value = TrayState::online();
  (void)m_status_tx.send(TrayState::online());
}

void SupervisorHandle::mark_connecting() {
  std::lock_guard lock(m_status->mutex);
  if (m_status->value.kind != TrayState::Kind::Online) return;
  m_status->value = TrayState::connecting();
  (void)m_status_tx.send(TrayState::connecting());
}

void SupervisorHandle::mark_error(std::string text) {
  std::lock_guard lock(m_status->mutex);
  if (m_status->value.kind != TrayState::Kind::Connecting && m_status->value.kind != TrayState::Kind::Online) return;
  m_status->value = TrayState::error(std::move(text));
  (void)m_status_tx.send(m_status->value);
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
  return m_signals->wait_idle(limit);
}

}  // namespace corvane::edge
