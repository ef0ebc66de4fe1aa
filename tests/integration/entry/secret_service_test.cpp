// The token store against a real Secret Service. Run through scripts/with-private-desktop,
// which provides a private D-Bus session and keyring; without it every test skips, so
// the user's own keyring is never written.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/token_store.hpp"
#include "os/credential_store.hpp"
#include "os/os.hpp"
#include "token_store_contract/token_store_contract.hpp"

namespace corvane::auth {
namespace {

os::CredentialStore& keyring() { return os::system_credential_store(); }

bool inside_test_session() { return os::get_env("CORVANE_PRIVATE_DESKTOP").value_or("") == "1"; }

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

struct SecretServiceBackend {
  bool available() const { return inside_test_session(); }
  os::CredentialStore& store() { return keyring(); }
};

}  // namespace
}  // namespace corvane::auth

namespace corvane::auth::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, TokenStoreContract, ::testing::Types<SecretServiceBackend>);
}  // namespace corvane::auth::contract

namespace corvane::auth {
namespace {

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside_test_session()) GTEST_SKIP() << "needs the private keyring of scripts/with-private-desktop";
  }
};

TEST_F(SecretServiceStore, ItemsCarryTheirAttributesAndTheLabel) {
  ASSERT_TRUE(save_pat(keyring(), "https://labelled.example", "tok-labelled"));
  const std::string found = run(std::string("secret-tool search --all service ") +
                                std::string(CREDENTIAL_SERVICE) + " account pat@labelled.example 2>&1");
  EXPECT_NE(found.find("label = pat@labelled.example." + std::string(CREDENTIAL_SERVICE)), std::string::npos)
      << found;
  EXPECT_NE(found.find("secret = tok-labelled"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.origin = https://labelled.example\n"), std::string::npos) << found;
  EXPECT_TRUE(delete_pat(keyring(), "https://labelled.example"));
  EXPECT_EQ(run(std::string("secret-tool lookup service ") + std::string(CREDENTIAL_SERVICE) +
                " account pat@labelled.example"),
            "");
}

TEST_F(SecretServiceStore, EntryStoredByAnotherToolIsRead) {
  const std::string store_command = std::string("printf tok-foreign | secret-tool store --label=foreign service ") +
                                    std::string(CREDENTIAL_SERVICE) + " account pat@foreign.example";
  ASSERT_EQ(std::system(store_command.c_str()), 0);
  auto loaded = load_pat(keyring(), "https://foreign.example/");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, "tok-foreign");
  EXPECT_TRUE(delete_pat(keyring(), "https://foreign.example/"));
  EXPECT_FALSE(load_pat(keyring(), "https://foreign.example/"));
}

// A locked keyring that cannot be unlocked must read as a failure, never as "no
// token": the caller would otherwise show the user as signed out and could overwrite
// the entry.
TEST(SecretServiceLocked, LockedKeyringIsAFailureNotAMissingEntry) {
  if (os::get_env("CORVANE_TEST_LOCK_KEYRING").value_or("") != "1" || !inside_test_session()) {
    GTEST_SKIP() << "locks the keyring of a private session only";
  }
  ASSERT_TRUE(save_pat(keyring(), "https://locked.example", "tok-locked"));
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);

  auto loaded = load_pat(keyring(), "https://locked.example");
  ASSERT_FALSE(loaded);
  ASSERT_TRUE(loaded.error().credential);
  EXPECT_EQ(loaded.error().credential->kind, os::CredentialError::Kind::NotAccessible) << loaded.error().text();
  EXPECT_TRUE(loaded.error().text().starts_with("keychain error: ")) << loaded.error().text();

  // Storing asks the keyring to unlock through its prompter; one that cannot show its
  // dialog (this desktop's fails at once) fails the store with a text the user can act
  // on, not with a wait for good.
  auto saved = save_pat(keyring(), "https://locked.example", "tok-new");
  ASSERT_FALSE(saved);
  ASSERT_TRUE(saved.error().credential);
  EXPECT_EQ(saved.error().credential->kind, os::CredentialError::Kind::NotAccessible) << saved.error().text();
  EXPECT_NE(saved.error().text().find("the store was not unlocked"), std::string::npos) << saved.error().text();
  const std::string mark = os::get_env("CORVANE_TEST_PROMPT_MARK").value_or("");
  ASSERT_FALSE(mark.empty());
  EXPECT_TRUE(std::filesystem::exists(mark)) << "storing did not ask the keyring to unlock";
}

TEST(NoSecretService, EveryOperationFailsWithTheStoresText) {
  if (os::get_env("CORVANE_EXPECT_NO_SECRET_SERVICE").value_or("") != "1") {
    GTEST_SKIP() << "runs only where the session bus is known to be absent";
  }
  auto loaded = load_pat(keyring(), "https://nobus.example");
  ASSERT_FALSE(loaded);
  ASSERT_TRUE(loaded.error().credential);
  EXPECT_FALSE(loaded.error().credential->is_not_found()) << loaded.error().text();
  EXPECT_FALSE(loaded.error().credential->detail.empty());

  auto saved = save_pat(keyring(), "https://nobus.example", "tok");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().text().starts_with("keychain error: ")) << saved.error().text();
  // A delete the store could not do is reported, never taken for done.
  auto deleted = delete_pat(keyring(), "https://nobus.example");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().text().starts_with("keychain error: ")) << deleted.error().text();
}

}  // namespace
}  // namespace corvane::auth
