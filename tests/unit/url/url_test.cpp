#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "url/url.hpp"

namespace corvane::url {
namespace {

using Kind = UrlError::Kind;

struct FailureCase {
  std::string input;
  std::string base;  // empty: parsed without a base
  Kind kind;
};

TEST(UrlErrors, EachFailureCarriesTheKindAUserUnderstands) {
  const FailureCase cases[] = {
      {"https://", "", Kind::EmptyHost},
      {"https:", "", Kind::EmptyHost},
      {"http://user@/path", "", Kind::EmptyHost},
      {"http://:80/", "", Kind::EmptyHost},
      {"https://\xE2\x80\x8D.example/", "", Kind::IdnaError},
      {"https://xn--a.\xC3\x9F/", "", Kind::IdnaError},
      {"http://host:99999/", "", Kind::InvalidPort},
      {"http://host:8o/", "", Kind::InvalidPort},
      {"http://1.2.3.256/", "", Kind::InvalidIpv4Address},
      {"http://0x100000000/", "", Kind::InvalidIpv4Address},
      {"http://1.2.3.4.5/", "", Kind::InvalidIpv4Address},
      {"http://[::1/", "", Kind::InvalidIpv6Address},
      {"http://[1::2::3]/", "", Kind::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", Kind::InvalidIpv6Address},
      {"http://a<b/", "", Kind::InvalidDomainCharacter},
      {"http://a%25b/", "", Kind::InvalidDomainCharacter},
      {"sc://a b/", "", Kind::InvalidDomainCharacter},
      {"", "", Kind::RelativeUrlWithoutBase},
      {"example.com", "", Kind::RelativeUrlWithoutBase},
      {"path", "sc:opaque", Kind::RelativeUrlWithCannotBeABaseBase},
  };
  for (const auto& c : cases) {
    auto url = c.base.empty() ? parse(c.input) : parse(c.input, std::string_view(c.base));
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().kind, c.kind) << c.input << ": " << url.error().text();
  }
}

TEST(UrlErrors, DisplayTexts) {
  const std::pair<Kind, std::string_view> texts[] = {
      {Kind::EmptyHost, "empty host"},
      {Kind::IdnaError, "invalid international domain name"},
      {Kind::InvalidPort, "invalid port number"},
      {Kind::InvalidIpv4Address, "invalid IPv4 address"},
      {Kind::InvalidIpv6Address, "invalid IPv6 address"},
      {Kind::InvalidDomainCharacter, "invalid domain character"},
      {Kind::RelativeUrlWithoutBase, "relative URL without a base"},
      {Kind::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {Kind::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {Kind::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [kind, text] : texts) EXPECT_EQ(UrlError{kind}.text(), text);
}

TEST(UrlParse, ServerAddressesAsUsersTypeThem) {
  struct Case {
    std::string input, scheme, hostname, port;
  };
  const Case cases[] = {
      {"HTTPS://Corvane.EXAMPLE:8443/base?x=1", "https", "corvane.example", "8443"},
      {"http://[2001:DB8:0:0:0:0:0:1]:80/", "http", "[2001:db8::1]", ""},
      {"https://b\xC3\xBC" "cher.example", "https", "xn--bcher-kva.example", ""},
      {"https://192.168.0.1", "https", "192.168.0.1", ""},
      {"https://0xC0.0250.1", "https", "192.168.0.1", ""},
      {"localhost:8080", "localhost", "", ""},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().text();
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
  }
}

TEST(UrlParse, InternationalLabelsThatDnsRegistrationWouldRefuse) {
  // Hyphens at a label's edges or in its third and fourth place, empty labels, and
  // labels and names longer than DNS allows are all kept in URLs.
  struct Case {
    std::string input, hostname;
  };
  const Case cases[] = {
      {"https://-\xC3\x9F.example/", "xn----qfa.example"},
      {"https://\xC3\x9F-.example/", "xn----pfa.example"},
      {"https://ab--\xC3\xBC.example/", "xn--ab---3ra.example"},
      {"https://AB-\xC3\x9C-.example/", "xn--ab---2ra.example"},
      {"https://x01234567890123456789012345678901234567890123456789012345678901\xC3\x9F.example/",
       "xn--x01234567890123456789012345678901234567890123456789012345678901-s9e.example"},
      {"https://a..\xC3\xBC./", "a..xn--tda."},
      {"https://.\xC3\xBC/", ".xn--tda"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().text();
    EXPECT_EQ(url->hostname(), c.hostname);
  }
}

TEST(UrlParse, NamesFarLongerThanDnsAllows) {
  // Past every buffer sized for DNS names: one label of 900 letters, and a name of
  // four hundred labels.
  const std::string long_label = "\xC3\xBC" + std::string(900, 'a');
  const std::string long_label_ascii = "xn--" + std::string(900, 'a') + "-eh5g";
  std::string many_labels, many_labels_ascii;
  for (int i = 0; i < 400; ++i) {
    many_labels += "B\xC3\xBC" "cher.";
    many_labels_ascii += "xn--bcher-kva.";
  }
  many_labels += "example";
  many_labels_ascii += "example";
  const std::string ascii_only(5000, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {long_label + ".example", long_label_ascii + ".example"},
      {many_labels, many_labels_ascii},
      {"%C3%BC" + std::string(300, 'a'), "xn--" + std::string(300, 'a') + "-oq4a"},
      {ascii_only, ascii_only},
  };
  for (const auto& [host, expected] : cases) {
    auto url = parse("https://" + host + "/x");
    ASSERT_TRUE(url) << host.substr(0, 40) << ": " << url.error().text();
    EXPECT_EQ(url->hostname(), expected) << host.substr(0, 40);
    EXPECT_EQ(url->href(), "https://" + expected + "/x");
  }
}

TEST(UrlParse, InternationalNamesFollowTheBidiAndJoinerRules) {
  struct Case {
    std::string host;
    std::optional<std::string> hostname;  // nullopt: the name is refused
  };
  const Case cases[] = {
      // A right-to-left label alone, and beside a left-to-right one.
      {"\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9", "xn--mgbcd4a2b0d2b"},
      {"a.\xD7\x90", "a.xn--4db"},
      // Right-to-left and left-to-right letters in one label; in a name with a
      // right-to-left label, a label that starts with a digit.
      {"\xD9\x8A" "a", std::nullopt},
      {"0a.\xD7\x90", std::nullopt},
      // A zero-width joiner after a virama is kept; without one it is refused, as is
      // a non-joiner between two Latin letters.
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", "xn--11b2ezcw70k"},
      {"a\xE2\x80\x8D" "b", std::nullopt},
      {"a\xE2\x80\x8C" "b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse("https://" + c.host + "/");
    if (!c.hostname) {
      ASSERT_FALSE(url) << c.host << " parsed as " << url->hostname();
      EXPECT_EQ(url.error().kind, Kind::IdnaError) << c.host;
      continue;
    }
    ASSERT_TRUE(url) << c.host << ": " << url.error().text();
    EXPECT_EQ(url->hostname(), *c.hostname) << c.host;
  }
}

TEST(UrlParse, SymbolsThatOnlyUts46KeepAreValid) {
  // Symbols and punctuation that IDNA2008 leaves out but UTS #46 keeps valid.
  const std::pair<std::string, std::string> cases[] = {
      {"\xE2\x98\x83.example", "xn--n3h.example"},
      {"I\xE2\x99\xA5.example", "xn--i-n3p.example"},
      {"a\xE2\x80\xA0", "xn--a-xhn"},
      {"www.lookout\xE2\x80\xA7net", "www.xn--lookoutnet-406e"},
  };
  for (const auto& [host, expected] : cases) {
    auto url = parse("https://" + host + "/");
    ASSERT_TRUE(url) << host << ": " << url.error().text();
    EXPECT_EQ(url->hostname(), expected) << host;
  }
}

TEST(UrlParse, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  auto url = parse(std::string("https://example.com/a\xFF" "b?\xC3"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb");
  EXPECT_EQ(url->search(), "?%EF%BF%BD");
}

TEST(UrlParse, NulInAnInternationalHostIsRejected) {
  EXPECT_FALSE(parse(std::string("https://\xC3\xBC%00.example/")));
  EXPECT_FALSE(parse(std::string("https://a\0b.example/", 20)));
}

TEST(UrlSetters, SignInAddressFromABaseUrl) {
  auto url = parse("https://corvane.example/prefix/?old=1#frag");
  ASSERT_TRUE(url);
  url->set_pathname("/dashboard/cli-auth");
  url->set_search(form_urlencoded_serialize({{"callback", "http://127.0.0.1:4711/callback"},
                                            {"name", "Corvane Desktop"},
                                            {"state", "a+b/c=="}}));
  url->set_hash("");
  EXPECT_EQ(url->href(),
            "https://corvane.example/dashboard/cli-auth?callback=http%3A%2F%2F127.0.0.1%3A4711%2Fcallback"
            "&name=Corvane+Desktop&state=a%2Bb%2Fc%3D%3D");
}

TEST(UrlSetters, ValuesAreEncodedForTheirComponent) {
  auto url = parse("https://h/");
  ASSERT_TRUE(url);
  url->set_pathname("a b/../c?#");
  EXPECT_EQ(url->pathname(), "/c%3F%23");
  url->set_search("?q=a b#c'");
  EXPECT_EQ(url->search(), "?q=a%20b%23c%27");
  url->set_hash("#x y");
  EXPECT_EQ(url->hash(), "#x%20y");
  url->set_search("");
  EXPECT_FALSE(url->query().has_value());
  EXPECT_EQ(url->href(), "https://h/c%3F%23#x%20y");
}

TEST(FormUrlencoded, ParsesWhatBrowsersSend) {
  const FormPairs expected = {{"a b", "c+d"}, {"empty", ""}, {"novalue", ""}, {"x", "=y"},
                              {"bad", "%zz\xEF\xBF\xBD"}};
  EXPECT_EQ(form_urlencoded_parse("a+b=c%2Bd&&empty=&novalue&x==y&bad=%zz%FF"), expected);
}

TEST(FormUrlencoded, SerialisationParsesBack) {
  const FormPairs pairs = {{"token", "abc+/=~!*'()"}, {"\xE4\xB8\xAD", "a&b=c d"}, {"", ""}};
  const std::string text = form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "token=abc%2B%2F%3D%7E%21*%27%28%29&%E4%B8%AD=a%26b%3Dc+d&=");
  EXPECT_EQ(form_urlencoded_parse(text), pairs);
}

}  // namespace
}  // namespace corvane::url
