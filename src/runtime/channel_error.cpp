/*
 * Turns a channel receive error into readable text, and lets `Result::value()` throw it as a
 * `std::runtime_error` carrying that text.
 */
#include "runtime/channel_error.hpp"

#include <stdexcept>

#include <boost/throw_exception.hpp>
#include <fmt/format.h>

namespace corvane::runtime {

std::string RecvError::text() const {
  switch (kind) {
    case Kind::Closed:
      return "channel closed";
    case Kind::Lagged:
      return fmt::format("channel lagged by {}", missed);
    case Kind::TimedOut:
      return "timed out";
  }
  // Reached only when `kind` holds a value outside the three enumerators.
  return "channel closed";
}

void throw_exception_from_error(const RecvError& error, const boost::source_location& where) {
  // A Lagged error with `missed` 3 throws "channel lagged by 3".
  boost::throw_exception(std::runtime_error(error.text()), where);
}

}  // namespace corvane::runtime
