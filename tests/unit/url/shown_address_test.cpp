#include <gtest/gtest.h>

#include <string>

#include "url/shown_address.hpp"

namespace corvane::url {
namespace {

TEST(ShownAddress, ThePasswordNeverGoesWithTheAddress) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"https://jane:s3cret@corvane.example/base/", "https://jane@corvane.example/base/"},
      {"https://:s3cret@corvane.example", "https://corvane.example/"},
      {"http://jane@corvane.example:8080", "http://jane@corvane.example:8080"},
      {"HTTPS://Corvane.Example", "HTTPS://Corvane.Example"},
      {"https://corvane.example/a?b#c", "https://corvane.example/a?b#c"},
      // A password holding the separators is percent-encoded before it is cut out.
      {"https://j%3Ane:p@ss:wrd@corvane.example/", "https://j%3Ane@corvane.example/"},
      {"HTTPS://Jane:S3cret@Corvane.Example", "https://Jane@corvane.example/"},
      // Text that does not parse: the authority's password is cut all the same.
      {"https://jane:s3cret@bad host/x@y", "https://jane@bad host/x@y"},
      {"//jane:s3cret@bad host", "//jane@bad host"},
      {"https://bad host:80/", "https://bad host:80/"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_address(c.text), c.shown) << c.text;
    EXPECT_EQ(shown_address(c.text).find("s3cret"), std::string::npos) << c.text;
  }
}

TEST(BrowserAddress, OnlyWebAddressesAsTheParserSerialisesThem) {
  struct Case {
    std::string text;
    std::string address;  // empty: refused
  };
  const Case cases[] = {
      {"https://jane:s3cret@corvane.example/dashboard/", "https://jane@corvane.example/dashboard/"},
      {"http://corvane.example/my team/", "http://corvane.example/my%20team/"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)//", ""},
      {"corvane.example/dashboard/", ""},
      {"https://bad host/", ""},
  };
  for (const auto& c : cases) {
    auto address = browser_address(c.text);
    if (c.address.empty()) {
      EXPECT_FALSE(address) << c.text;
    } else {
      ASSERT_TRUE(address) << c.text << ": " << address.error().text();
      EXPECT_EQ(*address, c.address);
    }
  }
}

}  // namespace
}  // namespace corvane::url
