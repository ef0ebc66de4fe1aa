/*
 * Table tests of pick_edge and fmt_picked_edge. Among edges whose name equals the given name
 * exactly, the greatest id wins, with the later edge winning a tie. When no name matches, the same
 * rule runs over all edges, and an empty list gives none. fmt_picked_edge prints None, or
 * Some((id, "name", online)) with the name escaped.
 */
#include "status_poller/pick_edge.hpp"

#include <gtest/gtest.h>

namespace corvane::poller {
namespace {

// The description field only serves to tell the cases' edges apart in the expectations.
api::Edge edge(std::uint64_t id, std::string name, std::int32_t online, std::string description = {}) {
  api::Edge e;
  e.id = id;
  e.name = std::move(name);
  e.online = online;
  e.description = std::move(description);
  return e;
}

TEST(PickEdge, Rules) {
  struct Case {
    const char* name;
    std::vector<api::Edge> edges;
    const char* picked;  // description of the expected edge, nullptr for none
  };
  const std::string me = "Corvane Desktop";
  // In name_is_case_sensitive neither name matches, one because of case and one because of a
  // trailing space, so the fallback picks id 50. In unsigned_order, UINT64_MAX compares as the
  // greatest id.
  const Case cases[] = {
      {"empty", {}, nullptr},
      {"greatest_named_id", {edge(5, me, 0, "a"), edge(9, me, 1, "b"), edge(20, "other", 1, "c")}, "b"},
      {"last_of_equal_ids", {edge(9, me, 0, "a"), edge(9, me, 1, "b"), edge(3, me, 1, "c")}, "b"},
      {"fallback_greatest_of_all", {edge(3, "x", 0, "a"), edge(12, "y", 1, "b"), edge(7, "z", 1, "c")}, "b"},
      {"fallback_last_of_equal", {edge(4, "x", 0, "a"), edge(4, "y", 1, "b")}, "b"},
      {"name_is_case_sensitive", {edge(50, "corvane desktop", 1, "a"), edge(2, "Corvane Desktop ", 0, "b")}, "a"},
      {"unsigned_order", {edge(UINT64_MAX, me, 1, "a"), edge(1, me, 0, "b")}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const api::Edge* picked = pick_edge(c.edges, me);
    if (c.picked == nullptr) {
      EXPECT_EQ(picked, nullptr);
    } else {
      ASSERT_NE(picked, nullptr);
      EXPECT_EQ(picked->description, c.picked);
    }
  }
}

TEST(PickEdge, DebugForm) {
  EXPECT_EQ(fmt_picked_edge(nullptr), "None");
  const api::Edge mine = edge(9, "Corvane Desktop", 1);
  EXPECT_EQ(fmt_picked_edge(&mine), R"(Some((9, "Corvane Desktop", 1)))");
  // Quote, backslash, newline, tab and the 0x01 control byte are escaped, while the high bytes
  // pass through unchanged. Both the largest uint64 id and online -3 are printed as they are.
  const api::Edge odd = edge(18446744073709551615ull, "a\"b\\c\n\t\x01\xE5\x90\x8D", -3);
  EXPECT_EQ(fmt_picked_edge(&odd), "Some((18446744073709551615, \"a\\\"b\\\\c\\n\\t\\u{1}\xE5\x90\x8D\", -3))");
}

}  // namespace
}  // namespace corvane::poller
