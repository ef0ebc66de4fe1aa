#pragma once

// The debug log's account of what the callback port refused. Anyone on the machine can
// connect to that port, as often as they like; a line per refusal would let them push
// the user's own history out of the log. So the first refusal of each kind gets its
// line, and later ones of that kind are counted and written as one line per interval.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::auth {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds INTERVAL{60};
  // Kinds beyond this many share one count: their keys come from outside (an owner's
  // uid, a status) and must not grow the table without end.
  static constexpr std::size_t MAX_KINDS = 32;
  static constexpr std::string_view OTHER_KINDS = "other refusals";

  explicit RefusalLog(std::function<void(std::string_view)> write) : m_write(std::move(write)) {}

  // One refusal of the kind `key`: the first of its kind writes `line`; later ones are
  // counted as `what` ("connections closed from uid 65534"). Returns the time at which
  // flush() should be called when this refusal opened a new interval.
  std::optional<Clock::time_point> note(std::string_view key, std::string_view line, std::string_view what,
                                        Clock::time_point now);

  // Writes one line per kind counted since the interval began ("sign-in: 12 more
  // connections closed from uid 65534 in the last 60 s") and starts afresh.
  void flush(Clock::time_point now);

 private:
  struct Kind {
    std::string what;
    std::size_t count = 0;
  };

  std::function<void(std::string_view)> m_write;
  std::map<std::string, Kind, std::less<>> m_kinds;
  std::optional<Clock::time_point> m_interval_start;
};

}  // namespace corvane::auth
