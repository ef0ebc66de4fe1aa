/*
 * Binds the token store's save, load and delete calls to one process-wide credential store, so
 * callers need not pass a store themselves.
 */
#include "entry/system_credential_store.hpp"

#include "auth/token_store.hpp"

namespace corvane::auth {

os::CredentialStore& system_credential_store() {
  // As a function-local static, the store is opened once, on the first call, and lives until the
  // process ends.
  static const auto store = os::open_system_credential_store(CREDENTIAL_SERVICE);
  return *store;
}

Result<void, LoginError> save_pat(std::string_view base_url, std::string_view token) {
  return save_pat(system_credential_store(), base_url, token);
}

Result<std::string, LoginError> load_pat(std::string_view base_url) {
  return load_pat(system_credential_store(), base_url);
}

Result<void, LoginError> delete_pat(std::string_view base_url) {
  return delete_pat(system_credential_store(), base_url);
}

}  // namespace corvane::auth
