// Runs the URL Standard's shared conformance data against the parser: every
// parse case with every attribute, the path, query and fragment setters, and the
// domain-to-ASCII cases.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "url_test_data/url_test_data.hpp"
#include "url/url.hpp"

namespace corvane::url {
namespace {

using nlohmann::json;
using testing::load_url_test_data;

// Domains on which the UTS #46 tables of the ICU that the platform ships (ICU 72,
// Unicode 15.0) answer otherwise than the newer tables the shared data was written
// for. Each differs only for that reason; nothing else is excused.
const std::map<std::string, std::string>& idna_exceptions() {
  static const std::string ignored = "newer tables ignore this format character; Unicode 15.0 disallows it";
  static const std::map<std::string, std::string> exceptions = {
      {"look\xE1\xA0\x8Eout.net", "U+180E: " + ignored},
      {"look\xE2\x81\xABout.net", "U+206B: " + ignored},
      {"\xD3\x80.com", "U+04C0: newer tables map it to U+04CF; Unicode 15.0 disallows it"},
      {"\xE2\x86\x83.com", "U+2183: newer tables map it to U+2184; Unicode 15.0 disallows it"},
      {"\xF0\xAF\xA1\xA8.com", "U+2F868: newer tables map it to U+36FC; Unicode 15.0 disallows it"},
      {"\xE1\xBA\x9E.com", "U+1E9E: newer tables map it to U+00DF; Unicode 15.0 maps it to \"ss\""},
      {"\xE1\xBA\x9E.foo.com", "U+1E9E: newer tables map it to U+00DF; Unicode 15.0 maps it to \"ss\""},
  };
  return exceptions;
}

std::string attributes(const Url& url) {
  return "href=" + url.href() + " protocol=" + url.protocol() + " username=" + url.username() +
         " password=" + url.password() + " host=" + url.host() + " hostname=" + url.hostname() +
         " port=" + url.port() + " pathname=" + url.pathname() + " search=" + url.search() +
         " hash=" + url.hash();
}

void expect_attributes(const Url& url, const json& expected, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(url.href(), expected.at("href").get<std::string>());
  EXPECT_EQ(url.protocol(), expected.at("protocol").get<std::string>());
  EXPECT_EQ(url.username(), expected.at("username").get<std::string>());
  EXPECT_EQ(url.password(), expected.at("password").get<std::string>());
  EXPECT_EQ(url.host(), expected.at("host").get<std::string>());
  EXPECT_EQ(url.hostname(), expected.at("hostname").get<std::string>());
  EXPECT_EQ(url.port(), expected.at("port").get<std::string>());
  EXPECT_EQ(url.pathname(), expected.at("pathname").get<std::string>());
  EXPECT_EQ(url.search(), expected.at("search").get<std::string>());
  EXPECT_EQ(url.hash(), expected.at("hash").get<std::string>());
  if (expected.contains("origin")) {
    EXPECT_EQ(url.origin(), expected.at("origin").get<std::string>());
  }
  if (expected.contains("searchParams")) {
    EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(url.query().value_or(""))),
              expected.at("searchParams").get<std::string>());
  }
}

Result<Url, UrlError> parse_case(const std::string& input, const json& base) {
  if (base.is_null()) return parse(input);
  return parse(input, base.get<std::string>());
}

TEST(UrlConformance, ParsesEveryCaseOfTheSharedData) {
  const json cases = load_url_test_data("urltestdata.json");
  int checked = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const auto input = c.at("input").get<std::string>();
    const std::string where = "input \"" + input + "\" base " + c.at("base").dump();
    if (idna_exceptions().contains(input)) continue;
    auto url = parse_case(input, c.at("base"));
    ++checked;
    if (c.value("failure", false)) {
      EXPECT_FALSE(url) << where << " parsed as " << attributes(*url);
      continue;
    }
    if (!url) {
      ADD_FAILURE() << where << " failed: " << url.error().text();
      continue;
    }
    expect_attributes(*url, c, where);
  }
  EXPECT_GT(checked, 800);  // the data file was found and read as a whole
}

TEST(UrlConformance, SerialisationParsesBackToItself) {
  const json cases = load_url_test_data("urltestdata.json");
  for (const auto& c : cases) {
    if (!c.is_object() || c.value("failure", false)) continue;
    auto url = parse_case(c.at("input").get<std::string>(), c.at("base"));
    if (!url) continue;
    auto again = parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(UrlConformance, PathQueryAndFragmentSetters) {
  const json cases = load_url_test_data("setters_tests.json");
  for (const char* setter : {"pathname", "search", "hash"}) {
    for (const auto& c : cases.at(setter)) {
      const auto href = c.at("href").get<std::string>();
      const auto value = c.at("new_value").get<std::string>();
      const std::string where = std::string(setter) + " of " + href + " to \"" + value + "\"";
      auto url = parse(href);
      ASSERT_TRUE(url) << where;
      if (std::string_view(setter) == "pathname") url->set_pathname(value);
      if (std::string_view(setter) == "search") url->set_search(value);
      if (std::string_view(setter) == "hash") url->set_hash(value);
      const std::map<std::string, std::string> got = {
          {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
          {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
          {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()},
      };
      for (const auto& [attribute, expected] : c.at("expected").items()) {
        EXPECT_EQ(got.at(attribute), expected.get<std::string>()) << where << ": " << attribute;
      }
    }
  }
}

TEST(UrlConformance, DomainToAscii) {
  const json cases = load_url_test_data("toascii.json");
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const auto input = c.at("input").get<std::string>();
    if (idna_exceptions().contains(input)) continue;
    auto url = parse("https://" + input + "/x");
    if (c.at("output").is_null()) {
      EXPECT_FALSE(url) << input << " gave " << (url ? url->host() : "");
      continue;
    }
    const auto output = c.at("output").get<std::string>();
    if (!url) {
      ADD_FAILURE() << input << " failed: " << url.error().text();
      continue;
    }
    EXPECT_EQ(url->host(), output) << input;
    EXPECT_EQ(url->hostname(), output) << input;
    EXPECT_EQ(url->pathname(), "/x") << input;
    EXPECT_EQ(url->href(), "https://" + output + "/x") << input;
  }
}

TEST(UrlConformance, EveryExceptionIsStillNeeded) {
  // An excused input that passes now, or that the data no longer holds, must leave
  // the list.
  std::set<std::string> seen;
  for (const auto& c : load_url_test_data("toascii.json")) {
    if (!c.is_object() || !idna_exceptions().contains(c.at("input").get<std::string>())) continue;
    seen.insert(c.at("input").get<std::string>());
    auto url = parse("https://" + c.at("input").get<std::string>() + "/x");
    const bool passes = c.at("output").is_null() ? !url : (url && url->hostname() == c.at("output"));
    EXPECT_FALSE(passes) << c.at("input") << " passes now";
  }
  for (const auto& c : load_url_test_data("urltestdata.json")) {
    if (!c.is_object() || !idna_exceptions().contains(c.at("input").get<std::string>())) continue;
    seen.insert(c.at("input").get<std::string>());
    auto url = parse_case(c.at("input").get<std::string>(), c.at("base"));
    const bool passes = c.value("failure", false) ? !url : (url && url->href() == c.at("href"));
    EXPECT_FALSE(passes) << c.at("input") << " passes now";
  }
  for (const auto& [input, reason] : idna_exceptions()) {
    EXPECT_TRUE(seen.contains(input)) << input << " (" << reason << ") is in no data file";
  }
}

}  // namespace
}  // namespace corvane::url
