#pragma once

// The desktop's own credential store, and the token calls that use it. Only the
// program's entry (and the suites that test the real store) link the platform
// backend; the rest of the client is handed an os::CredentialStore.

#include <string>
#include <string_view>

#include "auth/login_error.hpp"
#include "core/result.hpp"
#include "os/credential_store.hpp"

namespace corvane::auth {

// The process's credential store (the desktop's own), opened on first use.
os::CredentialStore& system_credential_store();

// The token store's operations on system_credential_store().
Result<void, LoginError> save_pat(std::string_view base_url, std::string_view token);
Result<std::string, LoginError> load_pat(std::string_view base_url);
Result<void, LoginError> delete_pat(std::string_view base_url);

}  // namespace corvane::auth
