/*
 * Checks the lossy UTF-8 repair and the UTF-16 length count. to_valid_utf8 must put one
 * replacement character in place of each ill-formed part and give text that is_valid_utf8 accepts.
 * utf16_length must count code units for well-formed text and give nullopt for anything else.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.hpp"

namespace corvane::json {
namespace {

#define R "\xEF\xBF\xBD"

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// One replacement per maximal ill-formed part, the rest kept byte for byte.
TEST(ToValidUtf8, ReplacesEachMaximalIllFormedPart) {
  // After \xED only 80..9F may follow, so \xA0 ends the first part and the two trailing bytes are
  // stray continuations: three replacements. \xF4 likewise stops at \x90, giving four.
  const LossyCase cases[] = {
      {"valid_text_unchanged", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
      {"stray_continuation", "a\x80z", "a" R "z"},
      {"two_stray_continuations", "\x80\xBF", R R},
      {"truncated_three_byte_at_end", "a\xE2\x82", "a" R},
      {"truncated_four_byte_before_ascii", "\xF0\x9F\x98z", R "z"},
      {"overlong_lead_alone", "\xC0\xAF", R R},
      {"surrogate_lead_stops_at_second_byte", "\xED\xA0\x80", R R R},
      {"above_unicode_range", "\xF4\x90\x80\x80", R R R R},
      {"invalid_lead_byte", "\xFF" "a", R "a"},
      {"lead_followed_by_lead", "\xE2\xE2\x82\xAC", R "\xE2\x82\xAC"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input))) << c.name;
  }
}

#undef R

TEST(CredentialLimits, Utf16LengthRejectsIllFormedText) {
  struct Case {
    std::string text;
    std::optional<std::size_t> units;
  };
  // A four-byte sequence counts as 2, a surrogate pair, while two- and three-byte sequences count
  // as 1 each.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},
      {"\xE2\x80\x94", 1},
      {"\xF0\x9F\x94\x91", 2},
      {"\xC3", std::nullopt},              // truncated
      {"\xE2\x80", std::nullopt},          // truncated
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"\x80", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace corvane::json
