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
  EXPECT_TRUE(cleanup_credentials(m_store));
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
  EXPECT_TRUE(cleanup_credentials(m_store));
  EXPECT_FALSE(has("pat@private.example"));
  EXPECT_FALSE(has("pat"));
  EXPECT_TRUE(has("pat@other.example"));
  EXPECT_TRUE(has("pat@corvane.example"));
  EXPECT_EQ(m_home.read_file(m_home.state_file()), before);
}

TEST_F(CleanupCredentials, EmptySavedServerDeletesOnlyLegacy) {
  m_home.write_state(R"({"intended":"running","edge_id":null,"base_url":"","locale":null})");
  cleanup_credentials(m_store);
  EXPECT_FALSE(has("pat"));
  EXPECT_TRUE(has("pat@corvane.example"));
  EXPECT_TRUE(has("pat@other.example"));
}

// The saved server is found through a link the user keeps in the data folder; where
// state.json cannot be read, the saved server is unknown and the clean-up says so.
TEST_F(CleanupCredentials, FollowsAnOwnLinkAndNeverReportsSuccessForAnUnknownServer) {
  namespace fs = std::filesystem;
  const fs::path kept = m_home.root() / "kept.json";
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
         fs::permissions(m_home.data_dir(), fs::perms(0755));
       }},
      {"a file that is no valid record", [&] { m_home.write_state(R"({"base_url":"https://private.example",)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(auth::save_pat(m_store, "https://private.example", "token"));
    fs::remove(m_home.state_file());
    fs::permissions(m_home.data_dir(), fs::perms(0700));
    c.plant();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cleanup_credentials(m_store));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[corvane-desktop] clean-up incomplete: state.json could not be read"), std::string::npos)
        << err;
    EXPECT_FALSE(has("pat"));
  }
}

TEST_F(CleanupCredentials, BrokenStoreIsIgnored) {
  m_store.fail_account("pat", os::CredentialError{os::CredentialError::Kind::NotAccessible, "locked"});
  cleanup_credentials(m_store);  // must neither throw nor stop
  EXPECT_FALSE(has("pat@corvane.example"));
}

}  // namespace
}  // namespace corvane::entry
