#pragma once

// A multi-receiver channel with a fixed capacity. A send reaches every receiver
// subscribed at that moment; a receiver that falls more than `capacity` values
// behind loses the oldest ones and is told so once (Lagged), then goes on with the
// oldest value still kept.

#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "runtime/runtime.hpp"
#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

template <class T>
class Broadcast {
  struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> buffer;   // the values numbered [tail - buffer.size(), tail)
    std::uint64_t tail = 0;  // number of the next value sent
    std::size_t senders = 1;
    std::size_t receivers = 0;
    detail::WaitQueue waiters;

    std::uint64_t head() const { return tail - buffer.size(); }
  };

 public:
  class Receiver;

  class Sender {
   public:
    // Delivers `value` to every current receiver and returns how many there are;
    // with none it fails and gives the value back.
    Result<std::size_t, T> send(T value) {
      std::vector<detail::WaitQueue::Entry> woken;
      std::size_t receivers = 0;
      {
        std::lock_guard lock(m_state->mutex);
        receivers = m_state->receivers;
        if (receivers == 0) return Result<std::size_t, T>(boost::system::in_place_error, std::move(value));
        m_state->buffer.push_back(std::move(value));
        if (m_state->buffer.size() > m_state->capacity) m_state->buffer.pop_front();
        ++m_state->tail;
        woken = m_state->waiters.take_all();
      }
      detail::wake(std::move(woken));
      return Result<std::size_t, T>(boost::system::in_place_value, receivers);
    }

    // A receiver of every value sent from now on.
    Receiver subscribe() const {
      std::lock_guard lock(m_state->mutex);
      ++m_state->receivers;
      return Receiver(m_state.shared(), m_state->tail);
    }

    std::size_t receiver_count() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->receivers;
    }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    detail::SenderHold<State> m_state;
  };

  class Receiver {
   public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // The next value without waiting: a value, Lagged or Closed; empty when
    // nothing new has been sent yet.
    std::optional<Result<T, RecvError>> try_recv() {
      std::lock_guard lock(m_state->mutex);
      return take_locked();
    }

    // Waits for the next value. Lagged when values were lost since the last
    // receive (the following call gives the oldest value kept); Closed when every
    // sender is gone and everything sent was received. Throws operation_aborted
    // when cancelled.
    Task<Result<T, RecvError>> recv() {
      const State* raw = m_state.get();
      return detail::take_when_ready<Result<T, RecvError>>(
          m_state.shared(), [this] { return take_locked(); },
          [raw, this] { return raw->tail != m_next || raw->senders == 0; });
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t next) : m_state(std::move(state)), m_next(next) {}

    std::optional<Result<T, RecvError>> take_locked() {
      const auto head = m_state->head();
      if (m_next < head) {
        const auto missed = head - m_next;
        m_next = head;
        return Result<T, RecvError>(boost::system::in_place_error, RecvError::lagged(missed));
      }
      if (m_next < m_state->tail) {
        T value = m_state->buffer[static_cast<std::size_t>(m_next - head)];
        ++m_next;
        return Result<T, RecvError>(boost::system::in_place_value, std::move(value));
      }
      if (m_state->senders == 0) return Result<T, RecvError>(boost::system::in_place_error, RecvError::closed());
      return std::nullopt;
    }

    detail::ReceiverHold<State> m_state;
    std::uint64_t m_next = 0;
  };

  struct Channel {
    Sender sender;
    Receiver receiver;
  };

  // A channel whose first receiver is returned beside the sender.
  static Channel create(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    state->receivers = 1;
    return Channel{Sender(state), Receiver(state, 0)};
  }
};

}  // namespace corvane::runtime
