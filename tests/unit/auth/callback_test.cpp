#include <gtest/gtest.h>

#include <optional>

#include "auth/callback.hpp"

namespace corvane::auth {
namespace {

constexpr const char* STATE = "abc123";

TEST(ParseCallback, DecidesByStateThenErrorThenToken) {
  struct Case {
    const char* target;
    std::optional<std::string> token;  // expected token, or
    LoginError error;                  // the expected error when no token
  };
  const LoginError none{};
  const Case cases[] = {
      {"/callback?token=tok&state=abc123", "tok", none},
      {"/callback?state=abc123&token=a%2Bb+c", "a+b c", none},
      {"/callback?token=first&token=last&state=abc123", "last", none},
      {"/callback?state=zzz&state=abc123&token=tok", "tok", none},
      {"/callback?token=&state=abc123", std::nullopt, LoginError::no_token()},
      {"/callback?state=abc123", std::nullopt, LoginError::no_token()},
      // Without the anti-forgery value nothing else in the request counts, not even
      // an error report.
      {"/callback", std::nullopt, LoginError::state_mismatch()},
      {"/callback?", std::nullopt, LoginError::state_mismatch()},
      {"/callback?token=tok", std::nullopt, LoginError::state_mismatch()},
      {"/callback?state", std::nullopt, LoginError::state_mismatch()},
      {"/callback?token=tok&state=ABC123", std::nullopt, LoginError::state_mismatch()},
      {"/callback?token=tok&state=abc1234", std::nullopt, LoginError::state_mismatch()},
      {"/callback?token=tok&state=abc123&state=zzz", std::nullopt, LoginError::state_mismatch()},
      {"/callback?Token=tok&STATE=abc123", std::nullopt, LoginError::state_mismatch()},
      {"/callback?error=denied", std::nullopt, LoginError::state_mismatch()},
      {"/callback?error=denied&state=wrong", std::nullopt, LoginError::state_mismatch()},
      {"/callback?error=rate+limited&token=tok", std::nullopt, LoginError::state_mismatch()},
      {"/callback#token=tok&state=abc123", std::nullopt, LoginError::state_mismatch()},
      // With it, the service's error wins over a token.
      {"/callback?error=denied&state=abc123", std::nullopt, LoginError::cancelled()},
      {"/callback?error=cancelled&token=tok&state=abc123", std::nullopt, LoginError::cancelled()},
      {"/callback?error=user%5Fdenied&state=abc123", std::nullopt, LoginError::cancelled()},
      {"/callback?error=Denied&state=abc123", std::nullopt, LoginError::from_server("Denied")},
      {"/callback?error=&state=abc123", std::nullopt, LoginError::from_server("")},
      {"/callback?error&state=abc123", std::nullopt, LoginError::from_server("")},
      {"/callback?error=rate+limited&token=tok&state=abc123", std::nullopt, LoginError::from_server("rate limited")},
      {"/callback?error=%FF&state=abc123", std::nullopt, LoginError::from_server("\xEF\xBF\xBD")},
  };
  for (const Case& c : cases) {
    auto outcome = parse_callback(c.target, STATE);
    if (c.token) {
      ASSERT_TRUE(outcome) << c.target << ": " << outcome.error().text();
      EXPECT_EQ(*outcome, *c.token) << c.target;
    } else {
      ASSERT_FALSE(outcome) << c.target << " gave a token";
      EXPECT_EQ(outcome.error(), c.error) << c.target << ": " << outcome.error().text();
    }
  }
}

TEST(ParseCallback, TargetThatIsNoUrlIsInvalidBaseUrl) {
  // An authority-form target makes "http://localhost" + target an invalid port.
  auto outcome = parse_callback(":99999/callback", STATE);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, LoginError::Kind::InvalidBaseUrl);
  EXPECT_TRUE(outcome.error().text().starts_with("invalid base url: ")) << outcome.error().text();
}

TEST(ParseCallback, EmptyExpectedStateStillRequiresAState) {
  EXPECT_EQ(parse_callback("/callback?token=t", "").error(), LoginError::state_mismatch());
  EXPECT_EQ(parse_callback("/callback?token=t&state=", "").value(), "t");
}

}  // namespace
}  // namespace corvane::auth
