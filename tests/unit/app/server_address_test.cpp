/*
 * Table-driven test of validate_server_address: accepted input is trimmed of surrounding
 * whitespace (including an ideographic space and a tab) and trailing slashes, keeping its case,
 * query and port. Rejected input yields either the INVALID prefix plus the parser's message or the
 * BAD_SCHEME text.
 */
#include "app/server_address.hpp"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

constexpr const char* INVALID = "无效的服务器地址：";
constexpr const char* BAD_SCHEME = "服务器地址必须以 http:// 或 https:// 开头";

TEST(ValidateServerAddress, NormalisesOrGivesTheValidationText) {
  struct Case {
    const char* input;
    std::string ok;     // the normalised address when accepted
    std::string error;  // the validation text otherwise
  } cases[] = {
      {"  https://corvane.internal.example///  ", "https://corvane.internal.example", ""},
      {"HTTPS://Corvane.Example", "HTTPS://Corvane.Example", ""},
      {"\xE3\x80\x80http://10.0.0.5:8443/base/?q=1/\t", "http://10.0.0.5:8443/base/?q=1", ""},
      {"https://h.example/corvane/", "https://h.example/corvane", ""},
      {"   ", "", std::string(INVALID) + "relative URL without a base"},
      {"///", "", std::string(INVALID) + "relative URL without a base"},
      {"", "", std::string(INVALID) + "relative URL without a base"},
      {"corvane.example", "", std::string(INVALID) + "relative URL without a base"},
      {"localhost:8080", "", BAD_SCHEME},
      {"ftp://files.example", "", BAD_SCHEME},
      {"http://", "", std::string(INVALID) + "empty host"},
      {"https://h.example:99999", "", std::string(INVALID) + "invalid port number"},
      {"https://[::1", "", std::string(INVALID) + "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto result = validate_server_address(c.input);
    // An empty ok string marks a case that must fail, so no accepted case may normalise to an
    // empty address.
    if (!c.ok.empty()) {
      ASSERT_TRUE(result) << c.input << " -> " << result.error().text();
      EXPECT_EQ(*result, c.ok) << c.input;
    } else {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error().text(), c.error) << c.input;
    }
  }
}

}  // namespace
}  // namespace corvane::app
