/*
 * Pins down the generic record reader through a three-field Sample. read_sample parses the text
 * with read_document and hands the root node to read_record with kSample, whose field table says
 * how each field is read and whether it may be absent. Accepted inputs are compared with the whole
 * expected Sample, and rejected ones with the exact message text, which the tests treat as fixed.
 * Further tests check that syntax errors fail, that errors carry a line and column, and that very
 * deep nesting yields an error.
 */
#include "json/record_reader.hpp"

#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// A small record with one field of each presence, to pin down the generic rules.
struct Sample {
  std::string id;
  std::int32_t count = 0;
  // Stays nullopt both when the key is absent and when its value is null, as the accepted cases
  // show.
  std::optional<std::string> extra;

  // The defaulted comparison lets EXPECT_EQ check a whole record at once.
  bool operator==(const Sample&) const = default;
};

// Table order is the positional order of the array form: ["a",2,"x"] fills id, count, extra. A
// Required field that is missing gives "missing field", and a Defaulted one keeps the value of the
// starting record. An OptionalInObject field may be left out of an object only, since a
// two-element array is rejected.
constexpr FieldSpec<Sample> kSampleFields[] = {
    {"id", Presence::Required,
     [](const Document& doc, const Node& v, Sample& s) -> Result<void, ReadError> {
       auto text = read_string(doc, v);
       // A type error from read_string is passed up unchanged, so messages such as "expected a
       // string" come from the value reader, not the record reader.
       if (!text) return text.error();
       s.id = *text;
       return {};
     }},
    {"count", Presence::Defaulted,
     [](const Document& doc, const Node& v, Sample& s) -> Result<void, ReadError> {
       auto n = read_i32(doc, v);
       if (!n) return n.error();
       s.count = *n;
       return {};
     }},
    {"extra", Presence::OptionalInObject,
     [](const Document& doc, const Node& v, Sample& s) -> Result<void, ReadError> {
       // read_nullable accepts JSON null here, while a null id is rejected as "expected a string".
       auto text = read_nullable(doc, v, read_string);
       if (!text) return text.error();
       s.extra = *text;
       return {};
     }},
};
// The first text names the record in type errors and the second gives the expected length in
// array-length errors; both appear verbatim in the rejected messages.
constexpr RecordSpec<Sample> kSample{"struct Sample", "struct Sample with 3 elements", kSampleFields};

Result<Sample, ReadError> read_sample(std::string_view text) {
  // Starts from a default Sample, so an absent count stays 0.
  return read_document(text, [](const Document& doc) { return read_record(doc, doc.root(), kSample, Sample{}); });
}

struct Accepted {
  const char* input;
  Sample expected;
};

TEST(RecordReader, AcceptsObjectAndArrayForms) {
  const Accepted cases[] = {
      {R"({"id":"a"})", {"a", 0, std::nullopt}},
      {R"({"count":-3,"id":"a","extra":"x"})", {"a", -3, "x"}},
      {R"({"id":"a","unknown":{"deep":[1,{"x":null}]},"unknown":5})", {"a", 0, std::nullopt}},
      {R"({"id":"a","extra":null})", {"a", 0, std::nullopt}},
      {" \t\r\n{\"id\":\"a\"} \n", {"a", 0, std::nullopt}},
      {R"(["a",2,"x"])", {"a", 2, "x"}},
      {R"(["a",2,null])", {"a", 2, std::nullopt}},
      {R"({"count":2147483647,"id":"\u00e9\n"})", {"\xC3\xA9\n", 2147483647, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto result = read_sample(c.input);
    // On failure, prints the input with the full error text, position included.
    ASSERT_TRUE(result) << c.input << ": " << result.error().text();
    EXPECT_EQ(*result, c.expected) << c.input;
  }
}

struct Rejected {
  const char* input;
  const char* message;  // the whole message, before the position
};

TEST(RecordReader, RejectsWithFixedTexts) {
  // A repeated key is refused even when its second value has the wrong type, so the duplicate is
  // reported before that value is read. Too few array elements name the record's expected length,
  // while too many only say fewer were expected. Numbers outside i32 are value errors, and
  // non-integers are type errors.
  const Rejected cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","id":5})", "duplicate field `id`"},
      {R"({"count":1})", "missing field `id`"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 3 elements"},
      {R"(["a",1,null,4])", "invalid length 4, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"a","count":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"id":"a","count":"1"})", "invalid type: string \"1\", expected i32"},
      {R"({"id":"a","count":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"a","count":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"id":"a","count":true})", "invalid type: boolean `true`, expected i32"},
      {R"({"id":"a"} x)", "trailing characters"},
      {R"({"id":"a"}{})", "trailing characters"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value"},
      // A number no double holds, in the reader's own words.
      {R"({"id":"a","count":1e400})", "number out of range"},
      {R"({"id":"a","count":-1e400})", "number out of range"},
  };
  for (const auto& c : cases) {
    auto result = read_sample(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().message, c.message) << c.input;
  }
}

TEST(RecordReader, SyntaxErrorsAndEmptyInputFail) {
  // Empty and blank input, an unclosed object, trailing commas, single quotes, a raw control byte
  // or an invalid byte inside a string, and a truncated literal; only failure is checked, not the
  // message.
  for (const char* input : {"", "   ", "{", R"({"id":"a",})", "{'id':1}", "[1,]", "{\"id\":\"a\x01\"}",
                            "{\"id\":\"\xFF\"}", "nul"}) {
    auto result = read_sample(input);
    EXPECT_FALSE(result) << input;
  }
}

TEST(RecordReader, ErrorTextGivesLineAndColumn) {
  auto result = read_sample("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().line, 3u);
  EXPECT_EQ(result.error().column, 6u);
  // text() is the message followed by " at line L column C".
  EXPECT_EQ(result.error().text(), "duplicate field `id` at line 3 column 6");
}

TEST(RecordReader, DeepNestingIsRefusedNotFatal) {
  // 100000 nested arrays inside an unknown field that would otherwise be skipped; the reader must
  // stop at its depth limit and return an error.
  const std::string deep = "{\"id\":\"a\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto result = read_sample(deep);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace corvane::json
