// The callback's refusals in the debug log: a line for the first of each kind, then one
// count per interval, so a flood of refusals writes a handful of lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/refusal_log.hpp"

namespace corvane::auth {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLog::Clock;

struct Written {
  std::vector<std::string> lines;
  RefusalLog log{[this](std::string_view line) { lines.emplace_back(line); }};
};

TEST(RefusalLog, FirstOfAKindIsWrittenAndTheRestCountedPerInterval) {
  Written w;
  const Clock::time_point t0{};
  EXPECT_FALSE(w.log.note("uid 65534", "first from 65534", "connections closed from uid 65534", t0));
  // The second one opens an interval; the caller is told when to flush.
  EXPECT_EQ(w.log.note("uid 65534", "again", "connections closed from uid 65534", t0 + 1s), t0 + 1s + 60s);
  for (int i = 0; i < 998; ++i) {
    EXPECT_FALSE(w.log.note("uid 65534", "again", "connections closed from uid 65534", t0 + 2s));
  }
  // Another kind still gets its own first line within the interval.
  EXPECT_FALSE(w.log.note("uid 1001", "first from 1001", "connections closed from uid 1001", t0 + 3s));
  EXPECT_EQ(w.lines, (std::vector<std::string>{"first from 65534", "first from 1001"}));

  w.log.flush(t0 + 61s);
  ASSERT_EQ(w.lines.size(), 3u);
  EXPECT_EQ(w.lines[2], "sign-in: 999 more connections closed from uid 65534 in the last 60 s");

  // Nothing counted: nothing to write. The next refusal opens a fresh interval.
  w.log.flush(t0 + 62s);
  EXPECT_EQ(w.lines.size(), 3u);
  EXPECT_EQ(w.log.note("uid 1001", "again", "connections closed from uid 1001", t0 + 70s), t0 + 130s);
  // The exchange ends early: the partial interval is written with its own length.
  w.log.flush(t0 + 70s + 2500ms);
  EXPECT_EQ(w.lines.back(), "sign-in: 1 more connections closed from uid 1001 in the last 3 s");
}

TEST(RefusalLog, KindsPastTheBoundShareOneCount) {
  Written w;
  const Clock::time_point t0{};
  for (std::size_t i = 0; i < RefusalLog::MAX_KINDS + 50; ++i) {
    (void)w.log.note("kind " + std::to_string(i), "first of " + std::to_string(i), "refusals", t0);
  }
  // One line per kind within the bound, one for the first past it, the rest counted.
  EXPECT_EQ(w.lines.size(), RefusalLog::MAX_KINDS + 1);
  EXPECT_EQ(w.lines.back(), "first of " + std::to_string(RefusalLog::MAX_KINDS));
  w.log.flush(t0 + 5s);
  EXPECT_EQ(w.lines.back(), "sign-in: 49 more other refusals in the last 5 s");
}

}  // namespace
}  // namespace corvane::auth
