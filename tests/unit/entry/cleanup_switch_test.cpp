#include "entry/cleanup_switch.hpp"

#include <gtest/gtest.h>

#include "auth/token_store.hpp"
#include "memory_credential_store/memory_credential_store.hpp"
#include "test_support/temp_env.hpp"

namespace corvane::entry {
namespace {

TEST(CleanupSwitch, ExactMatchInAnyPosition) {
  struct Case {
    std::vector<std::string> args;
    bool cleanup;
  } cases[] = {
      {{"corvane", "--cleanup-credentials"}, true},
      {{"corvane", "a", "--cleanup-credentials", "b"}, true},
      {{"--cleanup-credentials"}, true},
      {{"corvane"}, false},
      {{"corvane", "--CLEANUP-CREDENTIALS"}, false},
      {{"corvane", "--cleanup-credentials=yes"}, false},
      {{"corvane", "/cleanup-credentials"}, false},
      {{"corvane", "--cleanup-credentials "}, false},
      {{"corvane", std::string("--cleanup-credentials\0", 22)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_cleanup_switch(c.args), c.cleanup) << ::testing::PrintToString(c.args);
}

class CleanupCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* url : {"https://corvane.example", "https://other.example", "https://private.example"}) {
      ASSERT_TRUE(auth::save_pat(m_store, url, std::string("token-for-") + url));
    }
    m_legacy = m_store.entry(auth::CREDENTIAL_SERVICE, auth::LEGACY_PAT_ACCOUNT).value();
    ASSERT_TRUE(m_store.set_secret(m_legacy, "legacy-token"));
  }
  bool has(const std::string& account) { return m_store.peek(auth::CREDENTIAL_SERVICE, account).has_value(); }

  testing::TempHome m_home;
  auth::MemoryCredentialStore m_store;
  os::CredentialEntry m_legacy;
};

TEST_F(CleanupCredentials, WithoutStateFileDeletesDefaultServerAndLegacy) {
  ASSERT_TRUE(cleanup_credentials(m_store));
  EXPECT_FALSE(has("pat@corvane.example"));
  EXPECT_FALSE(has("pat"));
  EXPECT_TRUE(has("pat@other.example"));
  EXPECT_TRUE(has("pat@private.example"));
  EXPECT_FALSE(std::filesystem::exists(m_home.state_file()));
}

TEST_F(CleanupCredentials, UsesSavedServerAndIgnoresTheOverride) {
  m_home.write_state(R"({"intended":"running","edge_id":null,"base_url":"https://private.example","locale":null})");
  m_home.env.set("CORVANE_BASE_URL", "https://other.example");
  const std::string before = m_home.read_file(m_home.state_file());
  ASSERT_TRUE(cleanup_credentials(m_store));
  EXPECT_FALSE(has("pat@private.example"));
  EXPECT_FALSE(has("pat"));
  EXPECT_TRUE(has("pat@other.example"));
  EXPECT_TRUE(has("pat@corvane.example"));
  EXPECT_EQ(m_home.read_file(m_home.state_file()), before);
}

TEST_F(CleanupCredentials, EmptySavedServerDeletesOnlyLegacy) {
  m_home.write_state(R"({"intended":"running","edge_id":null,"base_url":"","locale":null})");
  ASSERT_TRUE(cleanup_credentials(m_store));
  EXPECT_FALSE(has("pat"));
  EXPECT_TRUE(has("pat@corvane.example"));
  EXPECT_TRUE(has("pat@other.example"));
}

TEST_F(CleanupCredentials, ADeleteTheStoreRefusesIsReportedAndTheRestStillGoes) {
  struct Case {
    const char* account;
    const char* kept;
  } cases[] = {{"pat", "pat@corvane.example"}, {"pat@corvane.example", "pat"}};
  for (const auto& c : cases) {
    SetUp();
    m_store.fail_account(c.account, os::CredentialError{os::CredentialError::Kind::NotAccessible, "locked"});
    auto cleaned = cleanup_credentials(m_store);
    ASSERT_FALSE(cleaned) << c.account;
    EXPECT_EQ(cleaned.error(), "keychain error: couldn't access platform secure storage: locked") << c.account;
    m_store.fail_account(c.account, std::nullopt);
    EXPECT_TRUE(has(c.account)) << c.account;
    EXPECT_FALSE(has(c.kept)) << "the other token is still deleted";
  }
}

TEST_F(CleanupCredentials, NothingStoredIsASuccess) {
  ASSERT_TRUE(cleanup_credentials(m_store));
  EXPECT_TRUE(cleanup_credentials(m_store)) << "a second run finds nothing and succeeds";
}

}  // namespace
}  // namespace corvane::entry
