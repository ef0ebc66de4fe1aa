#include "base/outside_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

class OutsideTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(OutsideTextTest, EscapesWhatCouldBreakALine) {
  EXPECT_EQ(outside_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideTextTest,
    ::testing::Values(
        Case{"plain", "edge not found", "edge not found"},
        Case{"forged_line", "boom\n[1700000000] poller: online", "boom\\n[1700000000] poller: online"},
        Case{"terminal_escape", "\x1b[2J\x1b]0;title\x07", "\\e[2J\\e]0;title\\x07"},
        Case{"carriage_return_and_tab", "a\rb\tc", "a\\rb\\tc"},
        Case{"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        Case{"c1_control", "a\xc2\x9b" "b", "a\\u{9b}b"},
        Case{"backslash_is_doubled", "a\\nb", "a\\\\nb"},
        Case{"invalid_utf8", "a\xff\xc3", "a\\xff\\xc3"},
        Case{"unicode_kept", "登录失败 ✓", "登录失败 ✓"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutsideText, CutsALongTextAtACharacterBoundaryWithAMark) {
  const std::string text = std::string(2000, 'a') + "\n";
  const std::string out = outside_text(text, 100);
  EXPECT_EQ(out, std::string(100, 'a') + "…(cut, 2001 bytes in all)");

  // A two-byte character that would cross the limit is left out whole.
  const std::string wide = std::string(99, 'a') + "é";
  EXPECT_EQ(outside_text(wide, 100), std::string(99, 'a') + "…(cut, 101 bytes in all)");
}

// An already escaped text is only held to the bound, never escaped again, and is cut
// like any outside text.
TEST(OutsideText, BoundsAnEscapedTextWithTheSameMark) {
  EXPECT_EQ(bounded_text("\\n\\e", 100), "\\n\\e");
  EXPECT_EQ(bounded_text(std::string(100, 'a'), 100), std::string(100, 'a'));
  EXPECT_EQ(bounded_text(std::string(101, 'a'), 100), std::string(100, 'a') + "…(cut, 101 bytes in all)");
  EXPECT_EQ(bounded_text(std::string(99, 'a') + "é", 100), std::string(99, 'a') + "…(cut, 101 bytes in all)");
}

TEST(OutsideText, BoundsAMegabyteOfHostileText) {
  const std::string text(1 << 20, '\x1b');
  const std::string out = outside_text(text);
  EXPECT_LE(out.size(), outside_text_limit + 64);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace corvane
