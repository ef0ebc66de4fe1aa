#include <gtest/gtest.h>

#include "auth/login_error.hpp"

namespace corvane::auth {
namespace {

TEST(LoginError, DisplayTexts) {
  const os::CredentialError missing{os::CredentialError::Kind::NotFound, {}};
  const std::pair<LoginError, const char*> cases[] = {
      {LoginError::io("disk full"), "io error: disk full"},
      {LoginError::keychain(missing), "keychain error: no matching entry found in secure storage"},
      {LoginError::invalid_base_url("empty host"), "invalid base url: empty host"},
      {LoginError::login_server("cannot listen"), "login server error: cannot listen"},
      {LoginError::timed_out(), "login timed out"},
      {LoginError::cancelled(), "login was cancelled"},
      {LoginError::state_mismatch(), "state mismatch \xE2\x80\x94 possible CSRF"},
      {LoginError::no_token(), "login returned no token"},
      {LoginError::from_server(""), "login error from server: "},
      {LoginError::from_server("quota"), "login error from server: quota"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace corvane::auth
