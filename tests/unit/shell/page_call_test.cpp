/*
 * Tests how a page's call text is decoded and how replies are encoded for it. decode_page_call
 * answers MALFORMED_PAGE_CALL for text over PAGE_CALL_MAX_BYTES or nested past
 * PAGE_CALL_MAX_DEPTH, even when the key is missing or comes later. Otherwise it answers
 * PAGE_CALL_REFUSED whenever the "key" member differs from the shell's key, looking at nothing
 * else. Past the key it needs valid JSON with a string command. encode_page_reply turns an
 * InvokeResult into the ok/value or ok/error object the page's script reads. same_page_call_key
 * and page_call_key_from compare keys and write key bytes as hex text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page_call.hpp"

namespace corvane::shell {
namespace {

// A 64-character hex key used as the shell's key throughout.
const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// args is spliced in as raw text, so callers can pass any JSON, including deeply nested or broken
// text.
std::string call_text(const std::string& args, const std::string& key = KEY) {
  return R"({"key":")" + key + R"(","cmd":"cmd_x","args":)" + args + "}";
}

// For example, depth 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// For example, depth 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(PageCall, DecodesTheEnvelope) {
  struct Case {
    std::string text;
    std::string command;
    Json args;
  };
  // "null" and absent arguments both decode to an empty object; whitespace around the envelope is
  // accepted.
  const std::vector<Case> cases = {
      {call_text(R"({"text":"hi","n":2})"), "cmd_x", Json{{"text", "hi"}, {"n", 2}}},
      {call_text("null"), "cmd_x", Json::object()},
      {R"({"key":")" + KEY + R"(","cmd":"plugin:event|listen"})", "plugin:event|listen", Json::object()},
      // The shape of the arguments is the command's business.
      {call_text("[1,2]"), "cmd_x", Json::array({1, 2})},
      {" \n" + call_text("{}") + "\n", "cmd_x", Json::object()},
  };
  for (const auto& c : cases) {
    auto got = decode_page_call(c.text, KEY);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(got->command, c.command) << c.text;
    EXPECT_EQ(got->args, c.args) << c.text;
  }
}

TEST(PageCall, RefusesACallWithoutTheKeyBeforeLookingFurther) {
  // A missing key, an empty key, all zeros of the right length, one character short or long, and a
  // key that is not a string are all refused the same way.
  const std::vector<std::string> texts = {
      R"({"cmd":"cmd_x","args":{}})",
      call_text("{}", ""),
      call_text("{}", std::string(KEY.size(), '0')),
      call_text("{}", KEY.substr(1)),
      call_text("{}", KEY + "0"),
      R"({"key":1,"cmd":"cmd_x"})",
      R"({"key":null,"cmd":"cmd_x"})",
      R"({"key":[")" + KEY + R"("],"cmd":"cmd_x"})",
      // Refused, not malformed: nothing past the key is looked at.
      R"({"key":"wrong"})",
      R"({"key":"wrong","cmd":7})",
  };
  for (const auto& text : texts) {
    auto got = decode_page_call(text, KEY);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), PAGE_CALL_REFUSED) << text;
  }
  // With no key of its own the shell takes no call, not even one with an empty key.
  auto keyless = decode_page_call(call_text("{}", ""), "");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), PAGE_CALL_REFUSED);
}

TEST(PageCall, MalformedAndOversizedCallsGetTheMalformedAnswer) {
  // shell_part is the call with an empty pad, so size minus its length is how many 'a's make the
  // whole text exactly size bytes.
  const auto padded = [&](std::size_t size) {
    const std::string shell_part = call_text(R"({"pad":""})");
    return call_text(R"({"pad":")" + std::string(size - shell_part.size(), 'a') + "\"}");
  };
  ASSERT_EQ(padded(PAGE_CALL_MAX_BYTES).size(), PAGE_CALL_MAX_BYTES);
  // A text of exactly the byte limit is still decoded.
  EXPECT_TRUE(decode_page_call(padded(PAGE_CALL_MAX_BYTES), KEY));

  // The envelope and 63 arrays inside it are the deepest call taken.
  const std::string deepest = call_text(nested_arrays(PAGE_CALL_MAX_DEPTH - 1));
  auto got = decode_page_call(deepest, KEY);
  ASSERT_TRUE(got) << got.error();

  struct Case {
    const char* what;
    std::string text;
  };
  // Depth is limited for arrays and objects alike, and for unclosed brackets; depth and size
  // problems are malformed even with no key or with the key after them.
  const std::vector<Case> cases = {
      {"one byte too large", padded(PAGE_CALL_MAX_BYTES + 1)},
      {"one level too deep", call_text(nested_arrays(PAGE_CALL_MAX_DEPTH))},
      {"one level too deep in objects", call_text(nested_objects(PAGE_CALL_MAX_DEPTH))},
      {"100,000 nested arrays", call_text(nested_arrays(100000))},
      {"100,000 nested objects", call_text(nested_objects(100000))},
      {"100,000 unclosed arrays", call_text(std::string(100000, '['))},
      {"100,000 nested arrays without a key", R"({"cmd":"cmd_x","args":)" + nested_arrays(100000) + "}"},
      {"a deep value before the key", R"({"args":)" + nested_arrays(100000) + R"(,"key":")" + KEY + R"(","cmd":"x"})"},
      {"not JSON", "cmd_x"},
      {"empty", ""},
      {"cut short", call_text("{}").substr(0, 40)},
      {"trailing text", call_text("{}") + "x"},
      {"an array", "[\"" + KEY + "\",\"cmd_x\"]"},
      {"a string", "\"" + KEY + "\""},
      {"no command", R"({"key":")" + KEY + R"(","args":{}})"},
      {"a command that is not a string", R"({"key":")" + KEY + R"(","cmd":["cmd_x"]})"},
      {"a raw NUL in the command", R"({"key":")" + KEY + std::string("\",\"cmd\":\"a\0b\"}", 14)},
  };
  for (const auto& c : cases) {
    auto result = decode_page_call(c.text, KEY);
    ASSERT_FALSE(result) << c.what;
    // Every case gets the same MALFORMED_PAGE_CALL value, whichever check failed.
    EXPECT_EQ(result.error(), MALFORMED_PAGE_CALL) << c.what;
  }
}

TEST(PageCall, ReplyTextIsWhatTheInjectedScriptReads) {
  struct Case {
    InvokeResult result;
    Json expected;
  };
  const std::vector<Case> cases = {
      {InvokeResult(boost::system::in_place_value, Json{{"b", 1}, {"a", nullptr}}), Json{{"ok", true}, {"value", {{"b", 1}, {"a", nullptr}}}}},
      {InvokeResult(boost::system::in_place_value, nullptr), Json{{"ok", true}, {"value", nullptr}}},
      {InvokeResult(boost::system::in_place_error, "it \"failed\"\n"), Json{{"ok", false}, {"error", "it \"failed\"\n"}}},
      // Text that is not UTF-8 still gives a reply the page can read.
      {InvokeResult(boost::system::in_place_error, "bad \xff byte"), Json{{"ok", false}, {"error", "bad \xef\xbf\xbd byte"}}},
  };
  for (const auto& c : cases) {
    const auto text = encode_page_reply(c.result);
    // Compared as parsed JSON, so spacing does not matter; key order is checked separately below.
    EXPECT_EQ(Json::parse(text), c.expected) << text;
    // Keys in the order the script expects to read them.
    EXPECT_TRUE(text.starts_with("{\"ok\":")) << text;
  }
}

TEST(PageCall, KeysCompareByEveryByte) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // Texts of different lengths never match, a change in the first or last character is caught, and
  // two empty strings are equal.
  const std::vector<Case> cases = {
      {KEY, KEY, true},
      {KEY, KEY.substr(0, KEY.size() - 1) + "0", false},
      {KEY, "1" + KEY.substr(1), false},
      {KEY, KEY.substr(1), false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_page_call_key(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(PageCall, KeyTextKeepsLeadingZeros) {
  const std::vector<std::byte> random = {std::byte{0x00}, std::byte{0x0a}, std::byte{0xff}};
  // Each byte becomes two lowercase hex digits: 0x00 gives "00", 0x0a gives "0a" and 0xff gives
  // "ff".
  EXPECT_EQ(page_call_key_from(random), "000aff");
}

}  // namespace
}  // namespace corvane::shell
