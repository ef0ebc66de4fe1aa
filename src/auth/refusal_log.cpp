/*
 * Keeps a bounded table of refusal kinds. note() writes the first refusal of each kind at once and
 * counts the later ones. When a count opens an interval, note() returns a deadline, and the caller
 * must call flush() at that time. flush() writes the counts and closes the interval.
 */
#include "auth/refusal_log.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::auth {

std::optional<RefusalLog::Clock::time_point> RefusalLog::note(std::string_view key, std::string_view line,
                                                              std::string_view what, Clock::time_point now) {
  auto found = m_kinds.find(key);
  if (found == m_kinds.end()) {
    if (m_kinds.size() < MAX_KINDS) {
      m_kinds.emplace(std::string(key), Kind{std::string(what), 0});
      m_write(line);
      return std::nullopt;
    }
    // Once MAX_KINDS keys are stored, unknown keys share the OTHER_KINDS entry, which lets the
    // table reach MAX_KINDS + 1 entries.
    found = m_kinds.find(OTHER_KINDS);
    if (found == m_kinds.end()) {
      // The first refusal past the table's bound still gets its line.
      m_kinds.emplace(std::string(OTHER_KINDS), Kind{std::string(OTHER_KINDS), 0});
      m_write(line);
      return std::nullopt;
    }
  }
  ++found->second.count;
  // Only the count that opens an interval returns a time, so one flush is due per interval.
  if (m_interval_start) return std::nullopt;
  m_interval_start = now;
  return now + INTERVAL;
}

void RefusalLog::flush(Clock::time_point now) {
  if (!m_interval_start) return;
  // The elapsed time is rounded up and is at least 1, so a flush 200 ms after the start reports 1
  // s, not 0 s.
  const auto elapsed = std::chrono::ceil<std::chrono::seconds>(now - *m_interval_start);
  const auto seconds = std::max<std::chrono::seconds::rep>(elapsed.count(), 1);
  for (auto& [key, kind] : m_kinds) {
    if (kind.count == 0) continue;
    m_write(fmt::format("sign-in: {} more {} in the last {} s", kind.count, kind.what, seconds));
    kind.count = 0;
  }
  m_interval_start.reset();
}

}  // namespace corvane::auth
