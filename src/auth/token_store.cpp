#include "auth/token_store.hpp"

#include "url/url.hpp"

namespace corvane::auth {

namespace {

// The host as the URL standard serialises it, or empty when there is none.
std::string host_of(std::string_view base_url) {
  auto parsed = url::parse(base_url);
  if (!parsed) return {};
  return parsed->hostname();
}

}  // namespace

std::string credential_account(std::string_view base_url) {
  std::string host = host_of(base_url);
  if (host.empty()) return std::string(LEGACY_PAT_ACCOUNT);
  return "pat@" + host;
}

Result<void, LoginError> save_pat(os::CredentialStore& store, std::string_view base_url,
                                  std::string_view token) {
  auto entry = store.entry(CREDENTIAL_SERVICE, credential_account(base_url));
  if (!entry) return LoginError::keychain(entry.error());
  if (auto set = store.set_secret(*entry, token); !set) return LoginError::keychain(set.error());
  return {};
}

Result<std::string, LoginError> load_pat(os::CredentialStore& store, std::string_view base_url) {
  const std::string account = credential_account(base_url);
  auto entry = store.entry(CREDENTIAL_SERVICE, account);
  if (!entry) return LoginError::keychain(entry.error());
  auto secret = store.get_secret(*entry);
  if (secret) return std::move(*secret);

  // Tokens saved before entries were kept per host belong to the default deployment.
  const bool legacy_applies = secret.error().is_not_found() && account != LEGACY_PAT_ACCOUNT &&
                              host_of(base_url) == DEFAULT_SERVICE_HOST;
  if (!legacy_applies) return LoginError::keychain(secret.error());

  auto legacy = store.entry(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT);
  if (!legacy) return LoginError::keychain(legacy.error());
  auto legacy_secret = store.get_secret(*legacy);
  if (!legacy_secret) return LoginError::keychain(legacy_secret.error());
  return std::move(*legacy_secret);
}

Result<void, LoginError> delete_pat(os::CredentialStore& store, std::string_view base_url) {
  auto entry = store.entry(CREDENTIAL_SERVICE, credential_account(base_url));
  if (!entry) return LoginError::keychain(entry.error());
  (void)store.delete_entry(*entry);

  auto legacy = store.entry(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT);
  if (!legacy) return LoginError::keychain(legacy.error());
  (void)store.delete_entry(*legacy);
  return {};
}

}  // namespace corvane::auth
