#include "entry/cleanup_switch.hpp"

#include <algorithm>

#include "auth/token_store.hpp"
#include "base/persisted_state.hpp"

namespace corvane::entry {

bool has_cleanup_switch(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == CLEANUP_CREDENTIALS_SWITCH; });
}

TextResult cleanup_credentials(os::CredentialStore& store) {
  const PersistedState state = load_persisted_state();
  // Both are tried; the first refusal is the one reported.
  auto saved = state.base_url.empty() ? Result<void, auth::LoginError>{} : auth::delete_pat(store, state.base_url);
  auto legacy = auth::delete_pat(store, "");
  if (!saved) return saved.error().text();
  if (!legacy) return legacy.error().text();
  return {};
}

}  // namespace corvane::entry
