#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "os/credential_store.hpp"

namespace corvane::entry {

inline constexpr std::string_view CLEANUP_CREDENTIALS_SWITCH = "--cleanup-credentials";

// Whether any argument (the program's own path included) is the clean-up switch,
// compared byte for byte.
bool has_cleanup_switch(const std::vector<std::string>& args);

// Deletes the token of the server saved in state.json and the legacy token. The
// environment's server override is deliberately not consulted: this undoes what the
// program stored, for uninstallers. Fails with the store's text when a token could not
// be deleted (a missing one counts as deleted), and when state.json exists but could
// not be read, as the saved server is then unknown (the default server's token and the
// legacy one are deleted all the same), so an uninstaller is never told a token is
// gone that the store may still hold.
TextResult cleanup_credentials(os::CredentialStore& store);

}  // namespace corvane::entry
