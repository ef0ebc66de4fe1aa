/*
 * Tests the credential clean-up switch and the clean-up it runs. has_cleanup_switch accepts only
 * the exact argument, wherever it stands. cleanup_credentials runs against an in-memory store that
 * SetUp fills with tokens for three servers plus the legacy account, under a temporary home whose
 * state.json the tests write. It must delete the legacy token and the saved server's token, or the
 * default server's when there is no state file. It must also report a store failure while still
 * deleting the rest, and fail whenever state.json exists but cannot be read.
 */
#include "entry/cleanup_switch.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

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
  // The 22-byte case ends in a NUL, so a comparison that stopped at the NUL would wrongly accept
  // it.
  for (const auto& c : cases) EXPECT_EQ(has_cleanup_switch(c.args), c.cleanup) << ::testing::PrintToString(c.args);
}

class CleanupCredentials : public ::testing::Test {
 protected:
  // Accounts are named "pat@" plus the host, as the has() checks show.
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
  // The saved server wins over the base-URL environment override, and the state file must be left
  // byte for byte as it was.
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
  // An empty saved server does not fall back to the default one.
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
    // SetUp runs again so each case starts with every token stored.
    SetUp();
    // Deleting that one account now fails with a locked store, and the error text below is what
    // the caller gets.
    m_store.fail_account(c.account, os::CredentialError{os::CredentialError::Kind::NotAccessible, "locked"});
    auto cleaned = cleanup_credentials(m_store);
    ASSERT_FALSE(cleaned) << c.account;
    EXPECT_EQ(cleaned.error(), "keychain error: couldn't access platform secure storage: locked") << c.account;
    // The failure is lifted before checking that the entry is still there.
    m_store.fail_account(c.account, std::nullopt);
    EXPECT_TRUE(has(c.account)) << c.account;
    EXPECT_FALSE(has(c.kept)) << "the other token is still deleted";
  }
}

TEST_F(CleanupCredentials, NothingStoredIsASuccess) {
  ASSERT_TRUE(cleanup_credentials(m_store));
  EXPECT_TRUE(cleanup_credentials(m_store)) << "a second run finds nothing and succeeds";
}

// The saved server is found through a link the user keeps in the data folder; where
// state.json cannot be read, the saved server is unknown and the clean-up says so.
TEST_F(CleanupCredentials, FollowsAnOwnLinkAndNeverReportsSuccessForAnUnknownServer) {
  namespace fs = std::filesystem;
  const fs::path kept = m_home.root() / "kept.json";
  // kept.json lies outside the data folder; with the folder at 0700 the link to it is followed.
  std::ofstream(kept) << R"({"intended":"stopped","base_url":"https://private.example"})";
  fs::create_directories(m_home.data_dir());
  fs::permissions(m_home.data_dir(), fs::perms(0700));
  fs::create_symlink(kept, m_home.state_file());
  EXPECT_TRUE(cleanup_credentials(m_store));
  EXPECT_FALSE(has("pat@private.example"));
  EXPECT_TRUE(has("pat@corvane.example"));

  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(m_home.state_file().c_str(), 0600), 0); }},
      {"a link from a folder others may enter",
       [&] {
         fs::create_symlink(kept, m_home.state_file());
         // The same link, with the folder opened to others, must make the read fail.
         fs::permissions(m_home.data_dir(), fs::perms(0755));
       }},
      {"a file that is no valid record", [&] { m_home.write_state(R"({"base_url":"https://private.example",)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(auth::save_pat(m_store, "https://private.example", "token"));
    // Each case starts from no state file and a private folder, so only its own fault is present.
    fs::remove(m_home.state_file());
    fs::permissions(m_home.data_dir(), fs::perms(0700));
    c.plant();
    auto cleaned = cleanup_credentials(m_store);
    ASSERT_FALSE(cleaned);
    EXPECT_NE(cleaned.error().find("clean-up incomplete: state.json could not be read"), std::string::npos)
        << cleaned.error();
    // Even then the legacy token is deleted.
    EXPECT_FALSE(has("pat"));
  }
}

}  // namespace
}  // namespace corvane::entry
