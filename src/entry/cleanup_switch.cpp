#include "entry/cleanup_switch.hpp"

#include <algorithm>

#include "auth/token_store.hpp"
#include "base/persisted_state.hpp"

namespace corvane::entry {

bool has_cleanup_switch(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == CLEANUP_CREDENTIALS_SWITCH; });
}

void cleanup_credentials(os::CredentialStore& store) {
  const PersistedState state = load_persisted_state();
  if (!state.base_url.empty()) (void)auth::delete_pat(store, state.base_url);
  (void)auth::delete_pat(store, "");
}

}  // namespace corvane::entry
