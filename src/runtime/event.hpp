#pragma once

// A one-way signal: once set it stays set. Copies share the same signal, so one
// side can set it while any number of tasks wait for it or look at it.

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"
#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

class Event {
  struct State {
    std::mutex mutex;
    bool set = false;
    detail::WaitQueue waiters;
  };

 public:
  Event() : m_state(std::make_shared<State>()) {}

  void set() {
    std::vector<detail::WaitQueue::Entry> woken;
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->set) return;
      m_state->set = true;
      woken = m_state->waiters.take_all();
    }
    detail::wake(std::move(woken));
  }

  bool is_set() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->set;
  }

  // Completes once the signal is set (at once when it already is). Throws
  // operation_aborted when cancelled, for example as the losing side of `||`.
  Task<void> wait() const {
    auto state = m_state;
    State* raw = state.get();
    auto [ec] = co_await detail::async_wait_until(state, [raw] { return raw->set; },
                                                  asio::as_tuple(asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);
  }

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace corvane::runtime
