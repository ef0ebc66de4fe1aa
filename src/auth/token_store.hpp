#pragma once

// The personal access token, kept in the desktop's credential store: one entry per
// service host, plus the legacy entry "pat" that older versions wrote for every server.
// Each entry also names the origin (scheme, host and port) its token was issued for,
// and the token is read only for that origin.

#include <optional>
#include <string>
#include <string_view>

#include "auth/login_error.hpp"
#include "base/build_config.hpp"
#include "core/result.hpp"
#include "os/credential_store.hpp"

namespace corvane::auth {

// Service name of every entry: the application identifier.
inline constexpr std::string_view CREDENTIAL_SERVICE = build::APP_IDENTIFIER;
// Account of the legacy entry, and of a base URL without a host.
inline constexpr std::string_view LEGACY_PAT_ACCOUNT = "pat";
// Only the default deployment falls back to the legacy entry.
inline constexpr std::string_view DEFAULT_SERVICE_HOST = build::DEFAULT_SERVICE_HOST;

// "pat@" followed by the base URL's serialised host, or "pat" when the text is not a
// URL or has no host. Scheme, port, path and credentials of the URL take no part.
std::string credential_account(std::string_view base_url);

// Each operation forms its entries afresh and blocks on the store; run them through
// runtime::blocking when inside a task.
// Stores the token for the base URL's origin, replacing the entry's token for any
// other origin of the host.
Result<void, LoginError> save_pat(os::CredentialStore& store, std::string_view base_url,
                                  std::string_view token);
// Every failure is Keychain. No token stored is the one whose `is_no_token()` holds;
// any other failure means the store could not be read (locked, a dismissed prompt, a
// broken store), which callers must not show as signed out. A token stored for another
// origin is a missing entry, and so is one whose entry names no origin (stored by an
// older version or another tool) unless the base URL is https: a token never goes out
// in clear or to another port.
Result<std::string, LoginError> load_pat(os::CredentialStore& store, std::string_view base_url);
// Removes the per-host and the legacy entry. An entry that is not there counts as
// removed; any other failure is reported, so the caller never claims a token gone that
// the store still holds.
Result<void, LoginError> delete_pat(os::CredentialStore& store, std::string_view base_url);

// The base URL's own entry as it was, so that a sign-in that fails after storing its
// token can put the earlier one back exactly (its origin included).
struct PatSnapshot {
  std::optional<os::StoredSecret> stored;  // none: the entry did not exist
};
// Fails only when the store could not be read; a missing entry is an empty snapshot.
Result<PatSnapshot, LoginError> snapshot_pat(os::CredentialStore& store, std::string_view base_url);
// Writes the snapshot's entry back, or removes the entry when the snapshot has none.
// The legacy entry is left alone.
Result<void, LoginError> restore_pat(os::CredentialStore& store, std::string_view base_url,
                                     const PatSnapshot& snapshot);

}  // namespace corvane::auth
