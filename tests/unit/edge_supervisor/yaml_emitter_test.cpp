#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "edge_supervisor/yaml_emitter.hpp"

namespace corvane::yaml {
namespace {

struct StyleCase {
  std::string text;
  ScalarStyle style;
};

TEST(YamlScalarStyle, QuotesOnlyWhatAReaderWouldTakeForSomethingElse) {
  using enum ScalarStyle;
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
  for (const auto& c : cases) EXPECT_EQ(choose_style(c.text), c.style) << "\"" << c.text << "\"";
}

TEST(YamlEmitter, EveryStringReadsBackUnchanged) {
  const std::string texts[] = {
      "123456", "yes", "No", "~", "0x1A", "1e3", "-", "- x", ": ", "a #b", " lead", "trail ", "'",
      "\"", "back\\slash\\", "C:\\Users\\Jane\\corvane-edge.log", "corvane.example:30012",
      "[::1]:30012", "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95", "line\nfeed", "two\n\n",
      "\n", "\n\nlead", "  indented\nlines\n", "ctl\x01\x1F\x7F", "tab\tand\r", "\xC2\xA0nbsp",
      "# comment", "%percent", "@at", "`tick", "{brace}", "!tag", "&anchor", "|pipe", ">fold",
      "?q", std::string("nul\0byte", 8), "x\xE2\x80\xA8y",
  };
  for (const auto& text : texts) {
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
  auto emitted = emit({{"k", Node{std::string("\xFF")}}});
  ASSERT_FALSE(emitted);
  EXPECT_FALSE(emitted.error().text().empty());
}

}  // namespace
}  // namespace corvane::yaml
