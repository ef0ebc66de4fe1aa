#include <gtest/gtest.h>

#include "auth/token_store.hpp"
#include "memory_credential_store/memory_credential_store.hpp"
#include "token_store_contract/token_store_contract.hpp"

namespace corvane::auth {
namespace {

using os::CredentialError;

struct MemoryBackend {
  bool available() const { return true; }
  os::CredentialStore& store() { return m_store; }
  MemoryCredentialStore m_store;
};

}  // namespace
}  // namespace corvane::auth

namespace corvane::auth::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, TokenStoreContract, ::testing::Types<MemoryBackend>);
}  // namespace corvane::auth::contract

namespace corvane::auth {
namespace {

TEST(CredentialAccount, IsTheSerialisedHostOrTheLegacyAccount) {
  struct Case {
    const char* base_url;
    const char* account;
  };
  const Case cases[] = {
      {"https://Corvane.EXAMPLE:8443/a/b?q=1#f", "pat@corvane.example"},
      {"https://user:secret@host.example/", "pat@host.example"},
      {"http://[0:0::1]:8080/", "pat@[::1]"},
      {"https://192.168.000.1/", "pat@192.168.0.1"},
      {"https://b\xC3\xBC" "cher.example/", "pat@xn--bcher-kva.example"},
      {"", "pat"},
      {"not a url", "pat"},
      {"mailto:someone@example.com", "pat"},
      {"file:///home/user", "pat"},
      {"https://", "pat"},
  };
  for (const Case& c : cases) EXPECT_EQ(credential_account(c.base_url), c.account) << c.base_url;
}

TEST(TokenStore, DefaultHostDoesNotFallBackWhenTheStoreFails) {
  MemoryCredentialStore store;
  const std::string host_account = std::string("pat@") + build::DEFAULT_SERVICE_HOST;
  auto legacy = store.entry(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT);
  ASSERT_TRUE(store.set_secret(*legacy, "tok-legacy"));
  const CredentialError broken{CredentialError::Kind::NotAccessible, "keyring is locked"};
  store.fail_account(host_account, broken);

  auto loaded = load_pat(store, std::string("https://") + build::DEFAULT_SERVICE_HOST);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), LoginError::keychain(broken));
  EXPECT_EQ(loaded.error().text(), "keychain error: couldn't access platform secure storage: keyring is locked");
}

TEST(TokenStore, LegacyReadFailureIsReturnedUnchanged) {
  MemoryCredentialStore store;
  const CredentialError broken{CredentialError::Kind::StoreFailure, "bus gone"};
  store.fail_account(std::string(LEGACY_PAT_ACCOUNT), broken);
  auto loaded = load_pat(store, std::string("https://") + build::DEFAULT_SERVICE_HOST);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), LoginError::keychain(broken));
}

TEST(TokenStore, MissingTokenIsToldApartFromAStoreThatCannotBeRead) {
  MemoryCredentialStore store;
  auto missing = load_pat(store, "https://host.example");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_token());
  ASSERT_TRUE(save_pat(store, "https://host.example:8443", "tok"));
  auto elsewhere = load_pat(store, "https://host.example");
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(elsewhere.error().is_no_token()) << "a token for another origin is none for this one";

  store.fail_account("pat@host.example", CredentialError{CredentialError::Kind::NotAccessible, "locked"});
  auto locked = load_pat(store, "https://host.example");
  ASSERT_FALSE(locked);
  EXPECT_FALSE(locked.error().is_no_token());
  EXPECT_FALSE(LoginError::cancelled().is_no_token());
}

TEST(TokenStore, DeleteReportsAFailureToDeleteAndStillRemovesTheLegacyEntry) {
  MemoryCredentialStore store;
  const CredentialError locked{CredentialError::Kind::NotAccessible, "locked"};
  store.fail_account("pat@host.example", locked);
  auto legacy = store.entry(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT);
  ASSERT_TRUE(store.set_secret(*legacy, "tok-legacy"));
  auto deleted = delete_pat(store, "https://host.example");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), LoginError::keychain(locked));
  EXPECT_FALSE(store.peek(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT));

  // Nothing stored counts as deleted.
  store.fail_account("pat@host.example", std::nullopt);
  EXPECT_TRUE(delete_pat(store, "https://host.example"));

  // A host too long for an account name cannot even be formed: reported, and the
  // legacy entry is left alone.
  ASSERT_TRUE(store.set_secret(*legacy, "tok-legacy"));
  const std::string long_host = "https://" + std::string(600, 'a') + ".example/";
  auto too_long = delete_pat(store, long_host);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, LoginError::Kind::Keychain);
  EXPECT_EQ(too_long.error().credential->kind, CredentialError::Kind::TooLong);
  EXPECT_TRUE(store.peek(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT));
  EXPECT_FALSE(save_pat(store, long_host, "tok"));
  EXPECT_FALSE(load_pat(store, long_host));
}

TEST(TokenStore, SnapshotPutsBackExactlyWhatTheEntryHeld) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the entry's token before, stored for https://host.example
  } cases[] = {{"an earlier token", "tok-first"}, {"no entry", std::nullopt}};
  for (const auto& c : cases) {
    MemoryCredentialStore store;
    auto legacy = store.entry(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT);
    ASSERT_TRUE(store.set_secret(*legacy, "tok-legacy"));
    if (c.before) {
      ASSERT_TRUE(save_pat(store, "https://host.example", *c.before));
    }
    auto snapshot = snapshot_pat(store, "https://host.example");
    ASSERT_TRUE(snapshot) << c.name;
    // Replaced by a token for another origin of the host, then put back.
    ASSERT_TRUE(save_pat(store, "http://host.example:8080", "tok-second"));
    ASSERT_TRUE(restore_pat(store, "https://host.example", *snapshot)) << c.name;
    EXPECT_EQ(store.peek(CREDENTIAL_SERVICE, "pat@host.example"), c.before) << c.name;
    if (c.before) {
      EXPECT_EQ(load_pat(store, "https://host.example").value(), *c.before) << c.name;
    }
    EXPECT_FALSE(load_pat(store, "http://host.example:8080")) << c.name;
    EXPECT_EQ(store.peek(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT), "tok-legacy") << c.name;
  }

  MemoryCredentialStore broken;
  broken.fail_account("pat@host.example", CredentialError{CredentialError::Kind::NotAccessible, "locked"});
  EXPECT_FALSE(snapshot_pat(broken, "https://host.example")) << "an unreadable entry has no snapshot";
}

}  // namespace
}  // namespace corvane::auth
