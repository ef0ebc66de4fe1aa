#pragma once

// A channel for exactly one value. The receiver learns the value, or that the
// sender went away without sending (Closed), or, with a deadline, that the
// deadline passed first (TimedOut).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/result.hpp"
#include "runtime/channel_error.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    detail::WaitQueue waiters;

    bool ready() const { return value.has_value() || !sender_alive; }
  };

  // A sender let go wakes the receiver's wait, which then sees it closed.
  struct SenderSide {
    static bool release(State& state) {
      state.sender_alive = false;
      return true;
    }
  };

  // A receiver let go makes every later send fail.
  struct ReceiverSide {
    static bool release(State& state) {
      state.receiver_alive = false;
      return false;
    }
  };

 public:
  class Sender {
   public:
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;

    // Hands the value over; the sender is spent afterwards. Fails, giving the
    // value back, when the receiver is gone or a value was already sent.
    Result<void, T> send(T value) {
      auto state = m_state.take();
      if (!state) return Result<void, T>(boost::system::in_place_error, std::move(value));
      std::vector<detail::WaitQueue::Entry> woken;
      {
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) return Result<void, T>(boost::system::in_place_error, std::move(value));
        state->value = std::move(value);
        woken = state->waiters.take_all();
      }
      detail::wake(std::move(woken));
      return {};
    }

    // Whether the receiving side is gone, so a send would fail.
    bool is_closed() const {
      if (!m_state) return true;
      std::lock_guard lock(m_state->mutex);
      return !m_state->receiver_alive;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    detail::ChannelHold<State, SenderSide> m_state;
  };

  class Receiver {
   public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // The value when it has arrived, Closed when the sender is gone without one,
    // empty while still waiting.
    std::optional<Result<T, RecvError>> try_recv() {
      std::lock_guard lock(m_state->mutex);
      return take_locked();
    }

    // Waits for the value or Closed. Throws operation_aborted when cancelled.
    Task<Result<T, RecvError>> recv() {
      const State* raw = m_state.get();
      return detail::take_when_ready<Result<T, RecvError>>(
          m_state.shared(), [this] { return take_locked(); }, [raw] { return raw->ready(); });
    }

    // Like recv, but gives TimedOut when `deadline` passes first.
    Task<Result<T, RecvError>> recv_until(std::chrono::steady_clock::time_point deadline) {
      auto state = m_state.shared();
      auto ready = until_ready(state);
      auto deadline_passed = sleep_until(deadline);
      const auto winner = co_await race(std::move(ready), std::move(deadline_passed));
      if (winner.index() == 1) co_return Result<T, RecvError>(boost::system::in_place_error, RecvError::timed_out());
      std::lock_guard lock(state->mutex);
      if (auto outcome = take_locked()) co_return std::move(*outcome);
      co_return Result<T, RecvError>(boost::system::in_place_error, RecvError::closed());
    }

    Task<Result<T, RecvError>> recv_for(std::chrono::steady_clock::duration timeout) {
      return recv_until(std::chrono::steady_clock::now() + timeout);
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    static Task<void> until_ready(std::shared_ptr<State> state) {
      State* raw = state.get();
      // A cancelled wait simply ends; the deadline that won decides the outcome.
      co_await detail::async_wait_until(std::move(state), [raw] { return raw->ready(); },
                                        asio::as_tuple(asio::use_awaitable));
    }

    static Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
      asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    std::optional<Result<T, RecvError>> take_locked() {
      if (m_state->value) {
        std::optional<Result<T, RecvError>> outcome(Result<T, RecvError>(boost::system::in_place_value, std::move(*m_state->value)));
        m_state->value.reset();
        m_state->sender_alive = false;
        return outcome;
      }
      if (!m_state->sender_alive) return Result<T, RecvError>(boost::system::in_place_error, RecvError::closed());
      return std::nullopt;
    }

    detail::ChannelHold<State, ReceiverSide> m_state;
  };

  struct Channel {
    Sender sender;
    Receiver receiver;
  };

  static Channel create() {
    auto state = std::make_shared<State>();
    return Channel{Sender(state), Receiver(state)};
  }
};

}  // namespace corvane::runtime
