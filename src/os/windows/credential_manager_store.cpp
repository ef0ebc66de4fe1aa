// Stub of the system credential store on Windows (see not_supported.hpp). Its Win32
// form: generic credentials of the Credential Manager (CredWriteW, CredReadW,
// CredDeleteW), target "{account}.{service}", the token as the blob in UTF-16.

#include "os/credential_store.hpp"

namespace corvane::os {

namespace {

class UnavailableStore final : public CredentialStore {
 public:
  Result<CredentialEntry, CredentialError> entry(std::string_view service, std::string_view account) override {
    return check_entry(service, account);
  }
  Result<void, CredentialError> set_secret(const CredentialEntry&, std::string_view) override { return unavailable(); }
  Result<StoredSecret, CredentialError> get_secret(const CredentialEntry&) override { return unavailable(); }
  Result<void, CredentialError> delete_entry(const CredentialEntry&) override { return unavailable(); }

 private:
  static CredentialError unavailable() {
    return CredentialError{CredentialError::Kind::NotAccessible, "the Credential Manager is not supported yet"};
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static UnavailableStore store;
  return store;
}

}  // namespace corvane::os
