#pragma once

// A single-value channel. Every send replaces the value and counts as a change,
// also when it repeats the value in force. Each receiver remembers the last change
// it has seen; a clone starts with the seen-state of its origin.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
class Watch {
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    std::size_t senders = 1;
    std::size_t receivers = 1;
    detail::WaitQueue waiters;
  };

 public:
  class Receiver;

  class Sender {
   public:
    // Replaces the value and wakes every waiting receiver. Fails, giving the value
    // back, only when no receiver exists.
    Result<void, T> send(T value) {
      std::vector<detail::WaitQueue::Entry> woken;
      {
        std::lock_guard lock(m_state->mutex);
        if (m_state->receivers == 0) return Result<void, T>(boost::system::in_place_error, std::move(value));
        m_state->value = std::move(value);
        ++m_state->version;
        woken = m_state->waiters.take_all();
      }
      detail::wake(std::move(woken));
      return {};
    }

    // A copy of the value in force.
    T borrow() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->value;
    }

    std::size_t receiver_count() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->receivers;
    }

    // A new receiver that has seen the value in force.
    Receiver subscribe() const {
      std::lock_guard lock(m_state->mutex);
      ++m_state->receivers;
      return Receiver(m_state.shared(), m_state->version);
    }

   private:
    friend class Watch;
    explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    detail::SenderHold<State> m_state;
  };

  class Receiver {
   public:
    // A clone: same channel, same seen-state.
    Receiver(const Receiver&) = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(const Receiver&) = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // A copy of the value in force; marks nothing seen.
    T borrow() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->value;
    }

    // Whether a change happened since this receiver last marked one seen.
    bool has_changed() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->version != m_seen;
    }

    // Completes at once when a change is unseen, else with the next send; marks the
    // latest change seen. Reports Closed when every sender is gone and nothing is
    // unseen. Throws operation_aborted when cancelled.
    Task<Result<void, RecvError>> changed() {
      const State* raw = m_state.get();
      auto take = [this, raw]() {
        auto outcome = change_since(*raw, m_seen);
        if (outcome && *outcome) m_seen = raw->version;
        return outcome;
      };
      return detail::take_when_ready<Result<void, RecvError>>(
          m_state.shared(), take, [this, raw] { return change_since(*raw, m_seen).has_value(); });
    }

    // Like changed(), but marks nothing seen: for a select in which this wait may
    // lose, so a change it saw is not used up by the losing side.
    Task<Result<void, RecvError>> until_changed() const {
      const State* raw = m_state.get();
      auto peek = [raw, seen = m_seen] { return change_since(*raw, seen); };
      return detail::take_when_ready<Result<void, RecvError>>(m_state.shared(), peek,
                                                              [peek] { return peek().has_value(); });
    }

    // Marks the latest change seen.
    void mark_seen() {
      std::lock_guard lock(m_state->mutex);
      m_seen = m_state->version;
    }

   private:
    friend class Watch;
    // Under the mutex: done when a change came after `seen`, Closed when every
    // sender is gone and nothing is unseen, empty while still waiting.
    static std::optional<Result<void, RecvError>> change_since(const State& state, std::uint64_t seen) {
      if (state.version != seen) return Result<void, RecvError>();
      if (state.senders == 0) return Result<void, RecvError>(boost::system::in_place_error, RecvError::closed());
      return std::nullopt;
    }

    Receiver(std::shared_ptr<State> state, std::uint64_t seen) : m_state(std::move(state)), m_seen(seen) {}

    detail::ReceiverHold<State> m_state;
    std::uint64_t m_seen = 0;
  };

  struct Channel {
    Sender sender;
    Receiver receiver;
  };

  // A channel holding `initial`, which counts as seen by the receiver returned.
  static Channel create(T initial) {
    auto state = std::make_shared<State>(std::move(initial));
    return Channel{Sender(state), Receiver(state, 0)};
  }
};

}  // namespace corvane::runtime
