#pragma once

#include <cstdint>
#include <string>

#include <boost/assert/source_location.hpp>

namespace corvane::runtime {

// Why a receive on a channel gave no value.
struct RecvError {
  enum class Kind {
    Closed,    // every sender is gone and nothing is left to receive
    Lagged,    // the receiver fell behind the broadcast's capacity; `missed` values were lost
    TimedOut,  // the deadline of a one-shot wait passed first
  };
  Kind kind = Kind::Closed;
  std::uint64_t missed = 0;

  static RecvError closed() { return {Kind::Closed, 0}; }
  static RecvError lagged(std::uint64_t missed) { return {Kind::Lagged, missed}; }
  static RecvError timed_out() { return {Kind::TimedOut, 0}; }

  bool operator==(const RecvError&) const = default;

  // "channel closed", "channel lagged by {}", "timed out".
  std::string text() const;
};

// Lets `Result<T, RecvError>::value()` throw on an error, as for system errors.
[[noreturn]] void throw_exception_from_error(const RecvError& error, const boost::source_location& where);

}  // namespace corvane::runtime
