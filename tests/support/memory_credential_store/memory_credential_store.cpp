/*
 * Keeps secrets in a map keyed by (service, account) behind one mutex, next to a map of accounts
 * forced to fail. Set, get and delete check that map first, so an injected failure wins over
 * secret validation and lookup. entry only validates the names and stores nothing.
 */
#include "memory_credential_store/memory_credential_store.hpp"

namespace corvane::auth {

using os::CredentialEntry;
using os::CredentialError;

Result<CredentialEntry, CredentialError> MemoryCredentialStore::entry(std::string_view service,
                                                                      std::string_view account) {
  return os::check_entry(service, account);
}

Result<void, CredentialError> MemoryCredentialStore::set_secret(const CredentialEntry& entry,
                                                                std::string_view secret) {
  std::lock_guard lock(m_mutex);
  // failure_for takes no lock of its own; it relies on the caller holding m_mutex.
  if (auto failure = failure_for(entry)) return *failure;
  if (auto ok = os::check_secret(secret); !ok) return ok.error();
  // Saving again under the same service and account overwrites the earlier secret.
  m_entries[{entry.service, entry.account}] = os::StoredSecret{std::string(secret), entry.origin};
  return {};
}

Result<os::StoredSecret, CredentialError> MemoryCredentialStore::get_secret(const CredentialEntry& entry) {
  std::lock_guard lock(m_mutex);
  if (auto failure = failure_for(entry)) return *failure;
  auto it = m_entries.find({entry.service, entry.account});
  if (it == m_entries.end()) return CredentialError{CredentialError::Kind::NotFound, {}};
  return it->second;
}

Result<void, CredentialError> MemoryCredentialStore::delete_entry(const CredentialEntry& entry) {
  std::lock_guard lock(m_mutex);
  if (auto failure = failure_for(entry)) return *failure;
  // Deleting an absent entry reports NotFound, as a read of it would.
  if (m_entries.erase({entry.service, entry.account}) == 0) {
    return CredentialError{CredentialError::Kind::NotFound, {}};
  }
  return {};
}

void MemoryCredentialStore::fail_account(std::string account, std::optional<CredentialError> error) {
  std::lock_guard lock(m_mutex);
  if (error) {
    m_failures.insert_or_assign(std::move(account), std::move(*error));
  } else {
    m_failures.erase(account);
  }
}

std::optional<CredentialError> MemoryCredentialStore::failure_for(const CredentialEntry& entry) const {
  auto it = m_failures.find(entry.account);
  if (it == m_failures.end()) return std::nullopt;
  return it->second;
}

// Reads the map directly, so an injected failure does not hide the secret.
std::optional<std::string> MemoryCredentialStore::peek(std::string_view service,
                                                       std::string_view account) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find({std::string(service), std::string(account)});
  if (it == m_entries.end()) return std::nullopt;
  return it->second.secret;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

}  // namespace corvane::auth
