#include "entry/cleanup_switch.hpp"

#include <algorithm>

#include "auth/token_store.hpp"
#include "base/persisted_state.hpp"
#include "core/diagnostics.hpp"

namespace corvane::entry {

bool has_cleanup_switch(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == CLEANUP_CREDENTIALS_SWITCH; });
}

TextResult cleanup_credentials(os::CredentialStore& store) {
  const LoadedState loaded = load_state_file();
  const PersistedState& state = loaded.state;
  // Both are tried; the first refusal is the one reported.
  auto saved = state.base_url.empty() ? Result<void, auth::LoginError>{} : auth::delete_pat(store, state.base_url);
  auto legacy = auth::delete_pat(store, "");
  if (!saved) return saved.error().text();
  if (!legacy) return legacy.error().text();
  // The defaults stand in for a file that could not be read, so the token of the
  // server the user saved there may still be stored: an uninstaller must not take
  // that for done.
  if (loaded.found == StateFileFound::Unreadable || loaded.found == StateFileFound::Rejected) {
    return std::string(
        "clean-up incomplete: state.json could not be read, so the token of the server saved there was not deleted");
  }
  return {};
}

}  // namespace corvane::entry
