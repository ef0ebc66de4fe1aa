#include "auth/token_store.hpp"

#include "url/url.hpp"

namespace corvane::auth {

namespace {

// How the URL standard serialises an origin that is no scheme, host and port.
constexpr std::string_view OPAQUE_ORIGIN = "null";

using os::CredentialError;

// The host as the URL standard serialises it, or empty when there is none.
std::string host_of(std::string_view base_url) {
  auto parsed = url::parse(base_url);
  if (!parsed) return {};
  return parsed->hostname();
}

// The origin as the URL standard serialises it ("https://host:port", the port only
// when not the scheme's default), or "null" when the base URL has none.
std::string origin_of(std::string_view base_url) {
  auto parsed = url::parse(base_url);
  if (!parsed) return std::string(OPAQUE_ORIGIN);
  return parsed->origin();
}

// Whether a stored token may be sent to the base URL: only to the origin it was issued
// for, never to an opaque one. An entry that names no origin serves its host over
// https alone.
bool serves(const os::StoredSecret& stored, std::string_view base_url) {
  auto parsed = url::parse(base_url);
  if (!parsed) return false;
  if (stored.origin.empty()) return parsed->protocol() == "https:";
  const std::string origin = parsed->origin();
  return origin != OPAQUE_ORIGIN && origin == stored.origin;
}

// The token of an entry when it serves the base URL; one for another origin reads as
// a missing entry, so the caller treats it as no token stored.
Result<std::string, CredentialError> token_for(const Result<os::StoredSecret, CredentialError>& stored,
                                               std::string_view base_url) {
  if (!stored) return stored.error();
  if (!serves(*stored, base_url)) {
    return CredentialError{CredentialError::Kind::NotFound, "the token was stored for another origin"};
  }
  return stored->secret;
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
  entry->origin = origin_of(base_url);
  if (auto set = store.set_secret(*entry, token); !set) return LoginError::keychain(set.error());
  return {};
}

Result<std::string, LoginError> load_pat(os::CredentialStore& store, std::string_view base_url) {
  const std::string account = credential_account(base_url);
  auto entry = store.entry(CREDENTIAL_SERVICE, account);
  if (!entry) return LoginError::keychain(entry.error());
  auto secret = token_for(store.get_secret(*entry), base_url);
  if (secret) return std::move(*secret);

  // Tokens saved before entries were kept per host belong to the default deployment.
  const bool legacy_applies = secret.error().is_not_found() && account != LEGACY_PAT_ACCOUNT &&
                              host_of(base_url) == DEFAULT_SERVICE_HOST;
  if (!legacy_applies) return LoginError::keychain(secret.error());

  auto legacy = store.entry(CREDENTIAL_SERVICE, LEGACY_PAT_ACCOUNT);
  if (!legacy) return LoginError::keychain(legacy.error());
  auto legacy_secret = token_for(store.get_secret(*legacy), base_url);
  if (!legacy_secret) return LoginError::keychain(legacy_secret.error());
  return std::move(*legacy_secret);
}

namespace {

// A missing entry is already what a deletion wants.
Result<void, LoginError> delete_entry(os::CredentialStore& store, const os::CredentialEntry& entry) {
  auto deleted = store.delete_entry(entry);
  if (!deleted && !deleted.error().is_not_found()) return LoginError::keychain(deleted.error());
  return {};
}

Result<void, LoginError> delete_entry(os::CredentialStore& store, std::string_view account) {
  auto entry = store.entry(CREDENTIAL_SERVICE, account);
  if (!entry) return LoginError::keychain(entry.error());
  return delete_entry(store, *entry);
}

}  // namespace

Result<void, LoginError> delete_pat(os::CredentialStore& store, std::string_view base_url) {
  // An entry that cannot even be named holds no token; nothing is touched then.
  auto entry = store.entry(CREDENTIAL_SERVICE, credential_account(base_url));
  if (!entry) return LoginError::keychain(entry.error());
  // Both are tried, so a failure of one still removes what it can; the first failure
  // is the one reported.
  auto own = delete_entry(store, *entry);
  auto legacy = delete_entry(store, LEGACY_PAT_ACCOUNT);
  if (!own) return own.error();
  return legacy;
}

Result<PatSnapshot, LoginError> snapshot_pat(os::CredentialStore& store, std::string_view base_url) {
  auto entry = store.entry(CREDENTIAL_SERVICE, credential_account(base_url));
  if (!entry) return LoginError::keychain(entry.error());
  auto stored = store.get_secret(*entry);
  if (stored) return PatSnapshot{std::move(*stored)};
  if (stored.error().is_not_found()) return PatSnapshot{std::nullopt};
  return LoginError::keychain(stored.error());
}

Result<void, LoginError> restore_pat(os::CredentialStore& store, std::string_view base_url,
                                     const PatSnapshot& snapshot) {
  if (!snapshot.stored) return delete_entry(store, credential_account(base_url));
  auto entry = store.entry(CREDENTIAL_SERVICE, credential_account(base_url));
  if (!entry) return LoginError::keychain(entry.error());
  entry->origin = snapshot.stored->origin;
  if (auto set = store.set_secret(*entry, snapshot.stored->secret); !set) return LoginError::keychain(set.error());
  return {};
}

}  // namespace corvane::auth
