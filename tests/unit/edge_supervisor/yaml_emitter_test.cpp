/*
 * Tests the YAML scalar writer. choose_style must pick the lightest style in which a reader gets
 * the same string back. resolves_to_non_string must agree with a reference regular expression on
 * every short text and on thousands of random longer ones. emit's output is parsed back with
 * yaml-cpp for values of a mebibyte, for awkward strings nested in maps and lists, and for the
 * exact layout of booleans, integers, empty collections and block text; text that is not UTF-8
 * must make emit fail.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "edge_supervisor/yaml_emitter.hpp"

namespace corvane::edge::yaml {
namespace {

struct StyleCase {
  std::string text;
  ScalarStyle style;
};

TEST(YamlScalarStyle, QuotesOnlyWhatAReaderWouldTakeForSomethingElse) {
  using enum ScalarStyle;
  // "a:b" and "a#b" stay plain because a colon starts a mapping, and '#' a comment, only next to a
  // space, which "a: b" and "a #b" have. "yesno" is plain because only whole words count as
  // booleans.
  const StyleCase cases[] = {
      // plain
      {"corvane.example:30012", Plain},
      {"127.0.0.1:30012", Plain},
      {"C:\\Users\\Jane\\corvane-edge.log", Plain},
      {"/home/jane/.local/state/Corvane/logs/corvane-edge.log", Plain},
      {"ak_9f8e7d", Plain},
      {"\xE4\xB8\xAD\xE6\x96\x87", Plain},
      {"a:b", Plain},
      {"a#b", Plain},
      {"yesno", Plain},
      // would read as a number, null or boolean
      {"123456", SingleQuoted},
      {"0x1A", SingleQuoted},
      {"0o17", SingleQuoted},
      {"0777", SingleQuoted},
      {"1_000", SingleQuoted},
      {"1e3", SingleQuoted},
      {"-1.5E-3", SingleQuoted},
      {".5", SingleQuoted},
      {"+.inf", SingleQuoted},
      {".NaN", SingleQuoted},
      {"190:20:30", SingleQuoted},
      {"1.2.3", SingleQuoted},  // YAML 1.1 floats allow any number of dots
      {"2001-12-14", SingleQuoted},
      {"~", SingleQuoted},
      {"null", SingleQuoted},
      {"NULL", SingleQuoted},
      {"", SingleQuoted},
      {"y", SingleQuoted},
      {"N", SingleQuoted},
      {"yes", SingleQuoted},
      {"No", SingleQuoted},
      {"oN", SingleQuoted},
      {"OFF", SingleQuoted},
      {"True", SingleQuoted},
      // plain style cannot carry it
      {"-", SingleQuoted},
      {"- x", SingleQuoted},
      {": ", SingleQuoted},
      {"a: b", SingleQuoted},
      {"a #b", SingleQuoted},
      {" lead", SingleQuoted},
      {"trail ", SingleQuoted},
      {"'", SingleQuoted},
      {"\"", SingleQuoted},
      {"[::1]:30012", SingleQuoted},
      {"*alias", SingleQuoted},
      {"key:", SingleQuoted},
      // only escapes can carry it
      {"bell\x07", DoubleQuoted},
      {"tab\there", DoubleQuoted},
      {"cr\rlf", DoubleQuoted},
      {"nel\xC2\x85", DoubleQuoted},
      {"bom\xEF\xBB\xBF", DoubleQuoted},
      // line feeds
      {"one\ntwo", Literal},
      {"\n", Literal},
  };
  // Quotes around the text in the failure message show leading and trailing spaces.
  for (const auto& c : cases) EXPECT_EQ(choose_style(c.text), c.style) << "\"" << c.text << "\"";
}

// The decision as a regular expression, kept here as the reference the matcher in
// the emitter must agree with on every (short) input.
bool reference_non_string(const std::string& text) {
  // regex_match must cover the whole text, and icase lets "NULL" or "0X1A" match the lower-case
  // forms. "190:20:30" matches the sexagesimal form as 190, :20, :30, while "1:60" matches nothing
  // because a part after a colon is at most 59. "1.2.3" matches the float form that allows any
  // dots after the first.
  static const std::regex special(
      "~|null|y|n|yes|no|on|off|true|false"
      "|[-+]?0b[01_]+|[-+]?0o?[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-f_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
      "|[-+]?([0-9][0-9_]*)?\\.[0-9._]*([e][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*(\\.[0-9_]*)?[e][-+]?[0-9]+"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.inf|\\.nan"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([t ].*)?|<<|=",
      std::regex::icase | std::regex::optimize);
  return std::regex_match(text, special);
}

TEST(YamlScalarStyle, NonStringCheckAgreesWithTheRegularExpression) {
  // Each form appears next to near misses such as "1:59" and "1:60" or "nul" and "nulls".
  // "2001-12-14 \n" is no timestamp, because '.' in the pattern does not match a line feed.
  std::vector<std::string> texts = {
      "null", "Null", "nULL", "nul", "nulls", "yes", "YES", "yess", "on", "off", "Off", "true", "TRUE", "false",
      "falsE", "fals", "<<", "<", "<<<", "=", "==", "~", "~~", ".inf", "-.inf", "+.INF", ".Inf", "-.nan", ".nan",
      ".NaN", "..inf", "1.inf", "2001-12-14", "2001-1-1", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59",
      "2001-12-14T", "2001-12-14 \n", "2001-12-14t\r", "2001-12-145", "2001-123-1", "201-12-14", "2001-12-",
      "2001-12-1x", "2001-12-1 x", "190:20:30", "190:20:30.15", "0:20:30.15", "0:20:30", "1:60", "1:59", "1:5",
      "1:005", "1::5", "1:5:", "-1:5", "+0:5.", "1_0:5", "1e3", "1E+3", "1.e3", "1.5e", "1.5e+", ".e3", ".5e3",
      "1.2.3e4", "1.2.3", "._", "-.", ".", "+", "-", "0b", "0b101", "0B1_", "-0b1", "0x", "0xFf_", "0xg", "0o",
      "0o17", "0o8", "017", "018", "0_", "00", "+0", "-", "1_000", "_1", "1__", "09", "9", "x9", "1 ", " 1",
  };
  // Every text of up to four characters from the characters the forms are made of.
  const std::string alphabet = "019_.:-+eExbot n\n";
  // Each round extends every text of the previous length by one character; the empty start itself
  // is never added.
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const auto& prefix : level) {
      for (char c : alphabet) next.push_back(prefix + c);
    }
    texts.insert(texts.end(), next.begin(), next.end());
    level = std::move(next);
  }
  // Longer texts joined from pieces of the forms.
  const std::string pieces[] = {"0", "1", "5", "7", "9", "12", "60", "_", ".", ":", "-", "+", "e", "E", "x",
                                "b", "o", "t", " ", "\n", "inf", "nan", "null", "yes", "2001-12-14", "2001-1-",
                                "<<", "=", "~", "a", "F"};
  // A fixed seed gives the same 20000 texts on every run, so a failure can be repeated.
  std::mt19937 random(15);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(1, 6);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    // ASSERT stops at the first disagreement rather than reporting thousands.
    ASSERT_EQ(resolves_to_non_string(text), reference_non_string(text)) << "\"" << text << "\"";
  }
}

TEST(YamlEmitter, ValuesOfAMebibyteInEveryStyle) {
  using enum ScalarStyle;
  const std::size_t mib = std::size_t{1} << 20;
  std::string lines;
  while (lines.size() < mib) lines += "a line of the value\n";
  std::string sexagesimal = "1";
  while (sexagesimal.size() < mib) sexagesimal += ":30";
  const StyleCase cases[] = {
      {std::string(mib, 'a'), Plain},
      {"key-" + std::string(mib, '7'), Plain},
      {std::string(mib, '1'), SingleQuoted},
      {"1." + std::string(mib, '0') + "e5", SingleQuoted},
      {sexagesimal, SingleQuoted},
      {"2001-12-14 " + std::string(mib, 'x'), SingleQuoted},
      {"'" + std::string(mib, 'q'), SingleQuoted},
      {std::string(mib, 'a') + ": b", SingleQuoted},
      {std::string(mib, 'a') + "\x01", DoubleQuoted},
      {lines, Literal},
  };
  // How the value's line opens in each style.
  const auto opening = [](const StyleCase& c) -> std::string {
    switch (c.style) {
      // A plain value starts right after the key, so its first character is part of the opening.
      case Plain: return "secret_key: " + c.text.substr(0, 1);
      case SingleQuoted: return "secret_key: '";
      case DoubleQuoted: return "secret_key: \"";
      case Literal: return "secret_key: |";
    }
    // Reached only by a value outside the four enumerators.
    return {};
  };
  for (const auto& c : cases) {
    auto emitted = emit({{"secret_key", Node{c.text}}});
    ASSERT_TRUE(emitted);
    EXPECT_TRUE(emitted->starts_with(opening(c))) << emitted->substr(0, 32);
    YAML::Node read;
    // yaml-cpp throws on text it cannot parse. Messages show only the first 16 characters, not a
    // mebibyte.
    ASSERT_NO_THROW(read = YAML::Load(*emitted)) << c.text.substr(0, 16);
    EXPECT_EQ(read["secret_key"].as<std::string>(), c.text) << c.text.substr(0, 16);
  }
}

TEST(YamlEmitter, EveryStringReadsBackUnchanged) {
  const std::string texts[] = {
      "123456", "yes", "No", "~", "0x1A", "1e3", "-", "- x", ": ", "a #b", " lead", "trail ", "'",
      "\"", "back\\slash\\", "C:\\Users\\Jane\\corvane-edge.log", "corvane.example:30012",
      "[::1]:30012", "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95", "line\nfeed", "two\n\n",
      "\n", "\n\nlead", "  indented\nlines\n", "ctl\x01\x1F\x7F", "tab\tand\r", "\xC2\xA0nbsp",
      "# comment", "%percent", "@at", "`tick", "{brace}", "!tag", "&anchor", "|pipe", ">fold",
      "?q", std::string("nul\0byte", 8), "x\xE2\x80\xA8y",
      // A no-break space or a next-line character inside a quoted string: some readers
      // take the one-letter escapes for them as a single Latin-1 byte.
      "ctl\x01\xC2\xA0", "ctl\x01\xC2\x85",
  };
  for (const auto& text : texts) {
    // Each text sits both as a nested map value and as a list item, followed by a sibling key, so
    // indentation in both places and the end of block text are tested. "after" reading "end" shows
    // the value did not take in the next key.
    const Mapping doc = {{"outer", Node{Mapping{{"value", Node{text}}, {"list", Node{Sequence{Node{text}}}}}}},
                         {"after", Node{std::string("end")}}};
    auto emitted = emit(doc);
    ASSERT_TRUE(emitted) << text;
    YAML::Node read;
    ASSERT_NO_THROW(read = YAML::Load(*emitted)) << *emitted;
    EXPECT_EQ(read["outer"]["value"].as<std::string>(), text) << *emitted;
    EXPECT_EQ(read["outer"]["list"][0].as<std::string>(), text) << *emitted;
    EXPECT_EQ(read["after"].as<std::string>(), "end") << *emitted;
  }
}

TEST(YamlEmitter, ScalarsAndCollectionsOfEveryKind) {
  const Mapping doc = {
      {"flag", Node{false}},
      {"count", Node{std::int64_t{-42}}},
      {"empty_map", Node{Mapping{}}},
      {"empty_list", Node{Sequence{}}},
      {"text", Node{std::string("one\ntwo")}},
      {"last", Node{std::string("x")}},
  };
  auto emitted = emit(doc);
  ASSERT_TRUE(emitted);
  // "|2-" is a literal block with indentation 2 and strip chomping, since "one\ntwo" has no final
  // line feed. Empty collections use flow form.
  EXPECT_EQ(*emitted,
            "flag: false\n"
            "count: -42\n"
            "empty_map: {}\n"
            "empty_list: []\n"
            "text: |2-\n"
            "  one\n"
            "  two\n"
            "last: x\n");
}

TEST(YamlEmitter, RefusesTextThatIsNotUtf8) {
  // A lone \xFF byte is never valid UTF-8, so emit must return an error that carries a message.
  auto emitted = emit({{"k", Node{std::string("\xFF")}}});
  ASSERT_FALSE(emitted);
  EXPECT_FALSE(emitted.error().text().empty());
}

}  // namespace
}  // namespace corvane::edge::yaml
