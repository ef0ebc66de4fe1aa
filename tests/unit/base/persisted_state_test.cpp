/*
 * Checks the text form of the persisted state in both directions. read_persisted_state turns JSON
 * text into a PersistedState, or into an error that has a message and a position.
 * write_persisted_state turns a state into indented JSON, or fails. The read rules sit in one
 * table of named cases; each case expects either a state or a rejection, sometimes with fixed
 * message text. The writer tests pin the exact file layout, the escaping and a write-then-read
 * round trip, and the last test maps stored intended text to the Intent enum.
 */
#include "base/persisted_state.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Builds a state from its fields in the order intended, edge_id, base_url, locale; callers pass {}
// for an absent optional.
PersistedState with(std::string intended, std::optional<std::uint64_t> edge_id, std::string base_url,
                    std::optional<std::string> locale) {
  return PersistedState{std::move(intended), edge_id, std::move(base_url), std::move(locale)};
}

// One row of the read table: an empty expected means the input must be rejected, and message is
// compared only when it is set.
struct ReadCase {
  const char* name;
  std::string input;
  std::optional<PersistedState> expected;  // nullopt: rejected
  const char* message = nullptr;           // when rejected and the text is fixed
};

TEST(ReadPersistedState, Rules) {
  // The writer test below shows the defaults: intended "running", no edge_id, default_base_url()
  // and no locale. Reading fills in these values for absent keys.
  const PersistedState defaults = default_persisted_state();
  const std::string url = default_base_url();
  // An array is read by position in field order, up to four elements. Unknown keys are skipped
  // whatever their value. A repeated known key, a wrong type, text after the value, or an empty or
  // BOM-led input rejects. An edge_id that is negative, fractional, written with an exponent or
  // above 2^64-1 also rejects. A null edge_id or locale reads as absent, but a null intended or
  // base_url rejects.
  const ReadCase cases[] = {
      {"full", R"({"intended":"stopped","edge_id":7,"base_url":"https://x.example","locale":"zh"})",
       with("stopped", 7, "https://x.example", "zh")},
      {"keys_in_any_order", R"({"locale":"en","base_url":"b","intended":"running"})", with("running", {}, "b", "en")},
      {"no_known_keys", R"({"theme":"dark"})", defaults},
      {"empty_object", "{}", defaults},
      {"empty_array", "[]", defaults},
      {"one_element_array", R"(["stopped"])", with("stopped", {}, url, {})},
      {"four_element_array", R"(["x",null,"b",null])", with("x", {}, "b", {})},
      {"five_element_array", R"(["stopped",null,"b",null,1])", std::nullopt},
      {"other_intended_kept", R"({"intended":"Stopped"})", with("Stopped", {}, url, {})},
      {"unknown_key_any_value", R"({"x":[{"y":null}],"intended":"stopped","x":1})", with("stopped", {}, url, {})},
      {"case_sensitive_keys", R"({"Intended":"stopped"})", defaults},
      {"locale_null", R"({"locale":null})", defaults},
      {"edge_id_null", R"({"edge_id":null})", defaults},
      {"edge_id_max", R"({"edge_id":18446744073709551615})", with("running", 18446744073709551615ull, url, {})},
      {"surrounding_whitespace", " \t\r\n{}\n\n", defaults},
      {"empty", "", std::nullopt},
      {"whitespace_only", " \n", std::nullopt},
      {"trailing_text", R"({} x)", std::nullopt, "trailing characters"},
      {"second_value", R"({}{})", std::nullopt, "trailing characters"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"duplicate_intended", R"({"intended":"running","intended":"stopped"})", std::nullopt,
       "duplicate field `intended`"},
      {"edge_id_negative", R"({"edge_id":-1})", std::nullopt},
      {"edge_id_fraction", R"({"edge_id":1.5})", std::nullopt},
      {"edge_id_exponent", R"({"edge_id":1e2})", std::nullopt},
      {"edge_id_too_large", R"({"edge_id":18446744073709551616})", std::nullopt},
      {"edge_id_string", R"({"edge_id":"7"})", std::nullopt},
      {"intended_null", R"({"intended":null})", std::nullopt, "invalid type: null, expected a string"},
      {"base_url_null", R"({"base_url":null})", std::nullopt},
      {"locale_number", R"({"base_url":"https://mine.example","locale":5})", std::nullopt},
      {"string_root", R"("running")", std::nullopt, "invalid type: string \"running\", expected struct PersistedState"},
      {"number_root", "42", std::nullopt, "invalid type: integer `42`, expected struct PersistedState"},
      {"null_root", "null", std::nullopt, "invalid type: null, expected struct PersistedState"},
  };
  for (const auto& c : cases) {
    // Names the row in any failure message, since all rows share one test.
    SCOPED_TRACE(c.name);
    auto result = read_persisted_state(c.input);
    if (c.expected) {
      // On an unexpected rejection, prints the error's full text so the failing row shows why.
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result);
      // message excludes the position; text() appends "at line L column C", as the next test
      // shows.
      if (c.message) {
        EXPECT_EQ(result.error().message, c.message);
      }
    }
  }
}

TEST(ReadPersistedState, ErrorTextNamesLineAndColumn) {
  auto result = read_persisted_state("{\n  \"intended\": \"running\",\n  \"intended\": \"stopped\"\n}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "duplicate field `intended` at line 3 column 12");
}

TEST(WritePersistedState, ExactFileForm) {
  auto text = write_persisted_state(with("stopped", 7, "https://a.example/x", "zh"));
  ASSERT_TRUE(text);
  // The writer gives a two-space indent, the fields in a fixed order and no trailing newline.
  EXPECT_EQ(*text,
            "{\n"
            "  \"intended\": \"stopped\",\n"
            "  \"edge_id\": 7,\n"
            "  \"base_url\": \"https://a.example/x\",\n"
            "  \"locale\": \"zh\"\n"
            "}");
  auto defaults = write_persisted_state(default_persisted_state());
  ASSERT_TRUE(defaults);
  // Absent optionals are written as null, not left out.
  EXPECT_EQ(*defaults, "{\n  \"intended\": \"running\",\n  \"edge_id\": null,\n  \"base_url\": \"" +
                           default_base_url() + "\",\n  \"locale\": null\n}");
}

TEST(WritePersistedState, EscapesAndRoundTrips) {
  // Covers a quote, a backslash, a newline and a control byte, plus the largest 64-bit edge_id,
  // non-ASCII bytes and a tab.
  const PersistedState state = with("a\"b\\c\n\x01", 18446744073709551615ull, "https://\xE4\xB8\xAD.example", "e\tn");
  auto text = write_persisted_state(state);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("a\"b\\c\n\u0001")"), std::string::npos) << *text;
  EXPECT_NE(text->find("\xE4\xB8\xAD"), std::string::npos) << "non-ASCII is written as UTF-8";
  auto back = read_persisted_state(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, state);
}

TEST(WritePersistedState, InvalidUtf8IsASerializeFailure) {
  // 0xFF is never valid in UTF-8, so the writer fails instead of producing text.
  EXPECT_FALSE(write_persisted_state(with("running", {}, "https://\xFF", {})));
}

TEST(Intent, StoredTextToIntent) {
  EXPECT_EQ(intent_from_intended("stopped"), Intent::Stopped);
  // Only the exact lowercase "stopped" maps to Stopped; a different case, a trailing space or an
  // empty text all map to Running.
  for (const char* text : {"running", "Stopped", "paused", "", "stopped "}) {
    EXPECT_EQ(intent_from_intended(text), Intent::Running) << text;
  }
  PersistedState state = default_persisted_state();
  // set_intended stores the lowercase word that intent_from_intended maps back.
  set_intended(state, Intent::Stopped);
  EXPECT_EQ(state.intended, "stopped");
  set_intended(state, Intent::Running);
  EXPECT_EQ(state.intended, "running");
}

}  // namespace
}  // namespace corvane
