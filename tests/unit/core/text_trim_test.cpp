/*
 * Checks is_valid_utf8 on well-formed and malformed byte strings. Also checks that
 * trim_unicode_whitespace strips Unicode White_Space from both ends while leaving inner text and
 * stray invalid bytes in place, as the "x\xff " case shows.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TextChecks, Utf8ValidityAndWhitespaceTrim) {
  EXPECT_TRUE(is_valid_utf8("zh_CN.UTF-8 登录"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe7\x99"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  struct Case {
    std::string_view in, out;
  } trims[] = {
      {"  https://a  ", "https://a"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},           // ideographic space, no-break space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // zero-width space is not White_Space
      {"\xC2\x85x\xE2\x80\xA9", "x"},           // NEL, paragraph separator
      {"   ", ""},
      {"x\xff ", "x\xff"},
      {"", ""},
  };
  for (const auto& c : trims) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
