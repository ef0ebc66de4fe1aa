#include "json/debug_quote.hpp"

#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// The name becomes the gtest case name through the lambda at the end of INSTANTIATE_TEST_SUITE_P,
// so each must be unique and usable as a test name.
struct QuoteCase {
  const char* name;
  // Held as std::string so that embedded NUL bytes survive; the short_escapes input is built with
  // an explicit length of 17 for that reason.
  std::string input;
  std::string expected;
};

class DebugQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuoteTest, QuotesAsDebugLiteral) { EXPECT_EQ(debug_quote(GetParam().input), GetParam().expected); }

// The single_quote_kept case shows that only the double quote is escaped, and the invalid cases
// show bad bytes written one by one instead of being replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugQuoteTest,
    ::testing::Values(
        QuoteCase{"empty", "", "\"\""},
        QuoteCase{"plain", "Corvane Desktop", "\"Corvane Desktop\""},
        QuoteCase{"short_escapes", std::string("q\" b\\ n\n r\r t\t z\0", 17), R"("q\" b\\ n\n r\r t\t z\0")"},
        QuoteCase{"single_quote_kept", "it's", "\"it's\""},
        QuoteCase{"ascii_controls", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        // U+0085 (NEL) is a control character even though its UTF-8 bytes are not.
        QuoteCase{"c1_control", "a\xC2\x85" "b", R"("a\u{85}b")"},
        QuoteCase{"no_break_space", "a\xC2\xA0" "b", R"("a\u{a0}b")"},
        QuoteCase{"zero_width_space_and_bom", "\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},
        QuoteCase{"line_separator", "\xE2\x80\xA8", R"("\u{2028}")"},
        QuoteCase{"combining_mark", "e\xCC\x81", R"("e\u{301}")"},
        QuoteCase{"private_use", "\xEE\x80\x80", R"("\u{e000}")"},
        QuoteCase{"chinese_kept", "\xE5\xB7\xB2\xE8\xBF\x9E\xE6\x8E\xA5", "\"\xE5\xB7\xB2\xE8\xBF\x9E\xE6\x8E\xA5\""},
        QuoteCase{"emoji_kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        QuoteCase{"invalid_byte", "a\xFFz", R"("a\xffz")"},
        QuoteCase{"truncated_sequence", "\xE5\xB7", R"("\xe5\xb7")"},
        QuoteCase{"overlong_slash", "\xC0\xAF", R"("\xc0\xaf")"},
        QuoteCase{"encoded_surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::json
