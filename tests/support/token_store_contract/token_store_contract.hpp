#pragma once

// What the token store promises, whatever credential store sits below it. Each
// backend's suite instantiates these tests with a type that offers `store()` and
// starts from an empty store for the accounts used here, and `available()`, false
// where the backend must not be touched.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "auth/token_store.hpp"
#include "os/credential_store.hpp"

namespace corvane::auth::contract {

inline const std::string DEFAULT_BASE_URL = std::string("https://") + build::DEFAULT_SERVICE_HOST;
inline const std::string DEFAULT_ACCOUNT = std::string("pat@") + build::DEFAULT_SERVICE_HOST;
inline const std::string PRIVATE_BASE_URL = "https://corvane.private.example:8443/base/";
inline const std::string PRIVATE_ACCOUNT = "pat@corvane.private.example";

template <class Backend>
class TokenStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_backend.available()) GTEST_SKIP() << "the credential store of this suite is not set up here";
    for (const auto* account : {&DEFAULT_ACCOUNT, &PRIVATE_ACCOUNT}) forget(*account);
    forget(std::string(LEGACY_PAT_ACCOUNT));
  }

  os::CredentialStore& store() { return m_backend.store(); }

  void put(const std::string& account, const std::string& secret) {
    auto entry = store().entry(CREDENTIAL_SERVICE, account);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(store().set_secret(*entry, secret));
  }

  // The raw secret of an entry and the origin it names, bypassing the token store's rules.
  Result<os::StoredSecret, os::CredentialError> raw(const std::string& account) {
    auto entry = store().entry(CREDENTIAL_SERVICE, account);
    if (!entry) return entry.error();
    return store().get_secret(*entry);
  }

  void forget(const std::string& account) {
    auto entry = store().entry(CREDENTIAL_SERVICE, account);
    if (entry) (void)store().delete_entry(*entry);
  }

  static void expect_missing(const Result<std::string, LoginError>& loaded) {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, LoginError::Kind::Keychain);
    ASSERT_TRUE(loaded.error().credential);
    EXPECT_TRUE(loaded.error().credential->is_not_found()) << loaded.error().text();
  }

  Backend m_backend;
};

TYPED_TEST_SUITE_P(TokenStoreContract);

TYPED_TEST_P(TokenStoreContract, SavedTokenIsReadOnlyForItsOrigin) {
  ASSERT_TRUE(save_pat(this->store(), PRIVATE_BASE_URL, "tok-private"));
  const auto stored = this->raw(PRIVATE_ACCOUNT);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->secret, "tok-private");
  EXPECT_EQ(stored->origin, "https://corvane.private.example:8443");

  struct Case {
    const char* base_url;
    bool served;
  };
  const Case cases[] = {
      // Path, query, case and credentials take no part in the origin.
      {"https://CORVANE.private.example:8443/x/y?q#f", true},
      {"https://user:pw@corvane.private.example:8443", true},
      // Another port or scheme of the same host is another origin.
      {"https://corvane.private.example", false},
      {"https://corvane.private.example:9443/base/", false},
      {"http://corvane.private.example:8443/base/", false},
      {"wss://corvane.private.example:8443/base/", false},
  };
  for (const Case& c : cases) {
    auto loaded = load_pat(this->store(), c.base_url);
    if (c.served) {
      ASSERT_TRUE(loaded) << c.base_url << ": " << loaded.error().text();
      EXPECT_EQ(*loaded, "tok-private") << c.base_url;
    } else {
      SCOPED_TRACE(c.base_url);
      this->expect_missing(loaded);
    }
  }

  // Saving again replaces the secret of the same entry.
  ASSERT_TRUE(save_pat(this->store(), PRIVATE_BASE_URL, "tok-renewed"));
  EXPECT_EQ(load_pat(this->store(), PRIVATE_BASE_URL).value(), "tok-renewed");

  // The host keeps one entry: a token for another of its origins replaces it, scope and all.
  ASSERT_TRUE(save_pat(this->store(), "http://corvane.private.example:9", "tok-plain"));
  EXPECT_EQ(load_pat(this->store(), "http://corvane.private.example:9/").value(), "tok-plain");
  this->expect_missing(load_pat(this->store(), PRIVATE_BASE_URL));
  EXPECT_EQ(this->raw(PRIVATE_ACCOUNT).value().origin, "http://corvane.private.example:9");
}

// Entries written by older versions and by other tools name no origin: they serve
// their host over https only, so such a token never goes out in clear.
TYPED_TEST_P(TokenStoreContract, EntryWithoutOriginServesOnlyHttps) {
  this->put(PRIVATE_ACCOUNT, "tok-old");
  for (const char* base : {"https://corvane.private.example", PRIVATE_BASE_URL.c_str()}) {
    auto loaded = load_pat(this->store(), base);
    ASSERT_TRUE(loaded) << base << ": " << loaded.error().text();
    EXPECT_EQ(*loaded, "tok-old") << base;
  }
  this->expect_missing(load_pat(this->store(), "http://corvane.private.example:8443/base/"));
}

TYPED_TEST_P(TokenStoreContract, BaseUrlWithoutHostWritesTheLegacyEntry) {
  ASSERT_TRUE(save_pat(this->store(), "mailto:someone@example.com", "tok-legacy"));
  EXPECT_EQ(this->raw(std::string(LEGACY_PAT_ACCOUNT)).value().secret, "tok-legacy");
  // Issued for no origin, it is read for none, the default host's included.
  this->expect_missing(load_pat(this->store(), "not a url"));
  this->expect_missing(load_pat(this->store(), "mailto:someone@example.com"));
  this->expect_missing(load_pat(this->store(), DEFAULT_BASE_URL));
}

TYPED_TEST_P(TokenStoreContract, LegacyTokenServesOnlyTheDefaultHost) {
  this->expect_missing(load_pat(this->store(), DEFAULT_BASE_URL));

  this->put(std::string(LEGACY_PAT_ACCOUNT), "tok-legacy");
  // Host comparison happens on the serialised host, so case and port do not matter.
  std::string shouting = DEFAULT_BASE_URL;
  for (char& ch : shouting) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& base : {DEFAULT_BASE_URL, DEFAULT_BASE_URL + ":444/p/", shouting}) {
    auto loaded = load_pat(this->store(), base);
    ASSERT_TRUE(loaded) << base;
    EXPECT_EQ(*loaded, "tok-legacy") << base;
  }
  // It names no origin, so it never goes out in clear.
  this->expect_missing(load_pat(this->store(), std::string("http://") + build::DEFAULT_SERVICE_HOST));
  // Read, but neither copied nor moved.
  EXPECT_TRUE(this->raw(DEFAULT_ACCOUNT).error().is_not_found());
  EXPECT_EQ(this->raw(std::string(LEGACY_PAT_ACCOUNT)).value().secret, "tok-legacy");

  this->expect_missing(load_pat(this->store(), PRIVATE_BASE_URL));

  // A per-host entry wins over the legacy one.
  this->put(DEFAULT_ACCOUNT, "tok-host");
  EXPECT_EQ(load_pat(this->store(), DEFAULT_BASE_URL).value(), "tok-host");
}

TYPED_TEST_P(TokenStoreContract, DeleteRemovesTheHostAndTheLegacyEntry) {
  this->put(PRIVATE_ACCOUNT, "tok-private");
  this->put(DEFAULT_ACCOUNT, "tok-default");
  this->put(std::string(LEGACY_PAT_ACCOUNT), "tok-legacy");

  ASSERT_TRUE(delete_pat(this->store(), PRIVATE_BASE_URL));
  EXPECT_TRUE(this->raw(PRIVATE_ACCOUNT).error().is_not_found());
  EXPECT_TRUE(this->raw(std::string(LEGACY_PAT_ACCOUNT)).error().is_not_found());
  // Other hosts keep their tokens.
  EXPECT_EQ(this->raw(DEFAULT_ACCOUNT).value().secret, "tok-default");

  // Nothing left to delete is still a success.
  EXPECT_TRUE(delete_pat(this->store(), PRIVATE_BASE_URL));
  EXPECT_TRUE(delete_pat(this->store(), ""));
}

TYPED_TEST_P(TokenStoreContract, TokenLimitIsCountedInUtf16Bytes) {
  struct Case {
    const char* what;
    std::string token;
    bool fits;
  };
  const std::string emoji = "\xF0\x9F\x94\x91";  // U+1F511: four UTF-8 bytes, two UTF-16 units
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const Case cases[] = {
      {"1280 ASCII characters", std::string(1280, 'a'), true},
      {"1281 ASCII characters", std::string(1281, 'a'), false},
      {"640 astral characters", repeat(emoji, 640), true},
      {"641 astral characters", repeat(emoji, 641), false},
      {"1280 CJK characters (3840 UTF-8 bytes)", repeat("\xE7\x99\xBB", 1280), true},
  };
  for (const Case& c : cases) {
    auto saved = save_pat(this->store(), PRIVATE_BASE_URL, c.token);
    EXPECT_EQ(static_cast<bool>(saved), c.fits) << c.what;
    if (c.fits) {
      EXPECT_EQ(load_pat(this->store(), PRIVATE_BASE_URL).value(), c.token) << c.what;
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().kind, LoginError::Kind::Keychain) << c.what;
      EXPECT_TRUE(saved.error().text().starts_with("keychain error: ")) << saved.error().text();
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(TokenStoreContract, SavedTokenIsReadOnlyForItsOrigin, EntryWithoutOriginServesOnlyHttps,
                            BaseUrlWithoutHostWritesTheLegacyEntry, LegacyTokenServesOnlyTheDefaultHost,
                            DeleteRemovesTheHostAndTheLegacyEntry, TokenLimitIsCountedInUtf16Bytes);

}  // namespace corvane::auth::contract
