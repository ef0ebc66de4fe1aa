#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "os/credential_store.hpp"

namespace corvane::auth {

// A credential store held in memory, for the tests and benchmarks that must not touch
// a real keyring. It applies the same limits as the
// system store, and a test can make the next operations fail as a broken store would.
class MemoryCredentialStore final : public os::CredentialStore {
 public:
  Result<os::CredentialEntry, os::CredentialError> entry(std::string_view service,
                                                         std::string_view account) override;
  Result<void, os::CredentialError> set_secret(const os::CredentialEntry& entry,
                                               std::string_view secret) override;
  Result<os::StoredSecret, os::CredentialError> get_secret(const os::CredentialEntry& entry) override;
  Result<void, os::CredentialError> delete_entry(const os::CredentialEntry& entry) override;

  // Every later operation on entries of `account` (not the forming) fails with
  // `error`, until cleared with nullopt.
  void fail_account(std::string account, std::optional<os::CredentialError> error);
  // The stored secret, looked at without going through the operations.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, os::StoredSecret> m_entries;
  std::map<std::string, os::CredentialError, std::less<>> m_failures;

  std::optional<os::CredentialError> failure_for(const os::CredentialEntry& entry) const;
};

}  // namespace corvane::auth
