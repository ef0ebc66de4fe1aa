#pragma once

// The suspension point shared by the channels: a task registers itself while the
// channel's condition is false and is woken by the next change. Registration and
// the check of the condition happen under the channel's mutex, so no wake-up is
// lost between them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace corvane::runtime::detail {

namespace asio = boost::asio;

class WaitQueue {
 public:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(boost::system::error_code ec) = 0;
  };

  using Entry = std::pair<std::uint64_t, std::unique_ptr<Waiter>>;

  // Caller holds the channel's mutex.
  std::uint64_t add(std::unique_ptr<Waiter> waiter) {
    const auto id = ++m_last_id;
    m_waiters.emplace_back(id, std::move(waiter));
    return id;
  }

  // Caller holds the channel's mutex. Returns the waiter when it was still queued.
  std::unique_ptr<Waiter> remove(std::uint64_t id) {
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
      if (it->first == id) {
        auto waiter = std::move(it->second);
        m_waiters.erase(it);
        return waiter;
      }
    }
    return nullptr;
  }

  // Caller holds the channel's mutex; it completes the returned waiters after
  // releasing it.
  std::vector<Entry> take_all() { return std::exchange(m_waiters, {}); }

 private:
  std::uint64_t m_last_id = 0;
  std::vector<Entry> m_waiters;
};

inline void wake(std::vector<WaitQueue::Entry> waiters) {
  for (auto& entry : waiters) entry.second->complete({});
}

// One side's hold on a channel's state. `Side` says what a holder of that side
// means to the state, under the channel's mutex: `acquire` counts one more holder
// (a copy; only sides whose handles are copyable need it) and `release` one fewer,
// returning whether every waiter must be woken to see the change. The hold is let
// go when it is destroyed or assigned over; a moved-from hold holds nothing.
template <class State, class Side>
class ChannelHold {
 public:
  explicit ChannelHold(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  ChannelHold(const ChannelHold& other)
    requires requires(State& state) { Side::acquire(state); }
      : m_state(other.m_state) {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      Side::acquire(*m_state);
    }
  }
  ChannelHold(ChannelHold&&) noexcept = default;
  ChannelHold& operator=(ChannelHold other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~ChannelHold() { release(); }

  // Gives the state up without releasing it: the caller does what the release
  // would have done.
  std::shared_ptr<State> take() noexcept { return std::move(m_state); }

  explicit operator bool() const noexcept { return m_state != nullptr; }
  State* operator->() const noexcept { return m_state.get(); }
  State* get() const noexcept { return m_state.get(); }
  const std::shared_ptr<State>& shared() const noexcept { return m_state; }

 private:
  void release() {
    auto state = std::move(m_state);
    if (!state) return;
    std::vector<WaitQueue::Entry> woken;
    {
      std::lock_guard lock(state->mutex);
      if (Side::release(*state)) woken = state->waiters.take_all();
    }
    wake(std::move(woken));
  }

  std::shared_ptr<State> m_state;
};

// The side of a channel whose state counts its senders (`senders`): the last one
// let go wakes every waiter so that it sees the channel closed.
struct CountedSenders {
  template <class State>
  static void acquire(State& state) {
    ++state.senders;
  }
  template <class State>
  static bool release(State& state) {
    return --state.senders == 0;
  }
};

// The side of a channel whose state counts its receivers (`receivers`), which
// senders consult before they send; a receiver let go wakes nobody.
struct CountedReceivers {
  template <class State>
  static void acquire(State& state) {
    ++state.receivers;
  }
  template <class State>
  static bool release(State& state) {
    --state.receivers;
    return false;
  }
};

template <class State>
using SenderHold = ChannelHold<State, CountedSenders>;

template <class State>
using ReceiverHold = ChannelHold<State, CountedReceivers>;

template <class Handler>
class HandlerWaiter final : public WaitQueue::Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : m_work(asio::make_work_guard(asio::get_associated_executor(handler))),
        m_handler(std::move(handler)) {}

  void complete(boost::system::error_code ec) override {
    // Always posted: the waker may hold locks of its own or be another task.
    auto work = std::move(m_work);
    asio::post(work.get_executor(), asio::append(std::move(m_handler), ec));
  }

 private:
  using Executor = asio::associated_executor_t<Handler>;
  asio::executor_work_guard<Executor> m_work;
  Handler m_handler;
};

template <class State>
struct Canceller {
  std::shared_ptr<State> state;
  std::uint64_t id;

  Canceller(std::shared_ptr<State> s, std::uint64_t i) : state(std::move(s)), id(i) {}

  void operator()(asio::cancellation_type type) {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none) {
      return;
    }
    std::unique_ptr<WaitQueue::Waiter> waiter;
    {
      std::lock_guard lock(state->mutex);
      waiter = state->waiters.remove(id);
    }
    if (waiter) waiter->complete(asio::error::operation_aborted);
  }
};

// Completes with no error once `ready()` holds (checked under `state->mutex` now
// and after every wake of `state->waiters`), or with operation_aborted when the
// operation is cancelled. A wake does not promise that `ready()` still holds when
// the caller runs; callers check again under the lock.
template <class State, class Ready, class Token>
auto async_wait_until(std::shared_ptr<State> state, Ready ready, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<State> state, Ready ready) {
        using H = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(state->mutex);
        if (ready()) {
          lock.unlock();
          HandlerWaiter<H>(std::move(handler)).complete({});
          return;
        }
        const auto id = state->waiters.add(std::make_unique<HandlerWaiter<H>>(std::move(handler)));
        if (slot.is_connected()) {
          // The slot may fire after the waiter was woken; the look-up by id under
          // the lock makes that a no-op.
          slot.template emplace<Canceller<State>>(state, id);
        }
      },
      token, std::move(state), std::move(ready));
}

// Takes an outcome from a channel, waiting while there is none. `take()` runs under
// the channel's mutex and gives the outcome or nullopt; `ready()`, also under the
// mutex, says whether `take()` would now give one. Throws operation_aborted when
// the wait is cancelled.
template <class Outcome, class State, class Take, class Ready>
asio::awaitable<Outcome> take_when_ready(std::shared_ptr<State> state, Take take, Ready ready) {
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (std::optional<Outcome> outcome = take()) co_return std::move(*outcome);
    }
    auto [ec] = co_await async_wait_until(state, ready, asio::as_tuple(asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);
  }
}


}  // namespace corvane::runtime::detail
