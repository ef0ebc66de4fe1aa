#pragma once

// The system's credential store as the core sees it: named entries, each holding one
// secret text. Backends live under os/linux/ (the Secret Service); the core and its
// tests use this interface alone.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include "core/result.hpp"

namespace corvane::os {

// Failure of a credential store operation. A missing entry is its own kind so that
// callers can tell "nothing stored" apart from a store that does not work.
struct CredentialError {
  enum class Kind {
    NotFound,       // the store holds no credential under that name
    StoreFailure,   // the store reported an error of its own
    NotAccessible,  // the store cannot be reached or is locked
    BadEncoding,    // the stored or given secret is not valid text
    TooLong,        // a name or the secret exceeds the store's limits
    Invalid,        // a name is not acceptable to the store
  };
  Kind kind = Kind::StoreFailure;
  std::string detail;  // the backend's own description

  bool is_not_found() const { return kind == Kind::NotFound; }

  std::string text() const;

  bool operator==(const CredentialError&) const = default;
};

// Lets `Result<T, CredentialError>::value()` throw on an error, as for system errors.
[[noreturn]] inline void throw_exception_from_error(const CredentialError& error,
                                                    const boost::source_location& where) {
  boost::throw_exception(std::runtime_error(error.text()), where);
}

// One entry of the store, named by the service and the account.
struct CredentialEntry {
  std::string service;
  std::string account;
  // The origin ("https://host:port") the secret is for, written as a further attribute
  // `origin` of the item when not empty. It takes no part in naming the entry: an entry
  // holds one secret, stored for one origin.
  std::string origin;

  // The entry's name as the user sees it in the store's own tools.
  std::string label() const { return account + "." + service; }
};

// A secret as stored, with the origin its item names: empty when it names none, as
// items written by older versions and by other tools.
struct StoredSecret {
  std::string secret;
  std::string origin;
};

// Limits of the most restrictive store the client supports (the Windows Credential
// Manager). Every backend enforces them, so a token that one platform would refuse is
// refused everywhere and a stored token can always move between them.
inline constexpr std::size_t MAX_SECRET_UTF16_BYTES = 2560;
inline constexpr std::size_t MAX_ACCOUNT_UTF16_UNITS = 512;
inline constexpr std::size_t MAX_LABEL_UTF16_UNITS = 32767;

// The checks that forming an entry makes on every backend.
Result<CredentialEntry, CredentialError> check_entry(std::string_view service, std::string_view account);

// The check that setting a secret makes on every backend.
Result<void, CredentialError> check_secret(std::string_view secret);

// How long the store operations of the calling thread may wait, while it lives. A
// locked store asks the user to unlock it through its own dialog, and a store may ask
// the user to allow each read; an operation waits for that answer. Without a bound
// (the default, as at start-up) it waits until the user answers; with one it gives
// up at the deadline, closes the store's dialog where it can and fails as not
// accessible. Bounds nest: an inner one never reaches past the outer. A backend that
// never asks the user ignores it.
class CredentialWaitBound {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CredentialWaitBound(Clock::time_point deadline);
  explicit CredentialWaitBound(Clock::duration within) : CredentialWaitBound(Clock::now() + within) {}
  ~CredentialWaitBound();
  CredentialWaitBound(const CredentialWaitBound&) = delete;
  CredentialWaitBound& operator=(const CredentialWaitBound&) = delete;

  // The deadline in force on the calling thread, if any.
  static std::optional<Clock::time_point> current();

 private:
  std::optional<Clock::time_point> m_previous;
};

// The five operations of a credential store. Every call blocks until the store has
// answered; implementations are safe to call from several threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Forms the entry for (service, account); fails when the store cannot name it.
  virtual Result<CredentialEntry, CredentialError> entry(std::string_view service,
                                                         std::string_view account) = 0;
  // Creates the entry with `secret` for `entry.origin`, or replaces the secret and the
  // origin of an existing one.
  virtual Result<void, CredentialError> set_secret(const CredentialEntry& entry,
                                                   std::string_view secret) = 0;
  virtual Result<StoredSecret, CredentialError> get_secret(const CredentialEntry& entry) = 0;
  // Removes the entry, whatever origin it was stored for; NotFound when there was none.
  virtual Result<void, CredentialError> delete_entry(const CredentialEntry& entry) = 0;
};

// The desktop's own credential store (the Secret Service on Linux), opened on first use
// and kept for the process. Its entries are of the kind named by the application
// identifier. Connecting happens on first use, so a missing store shows as a failure
// of the first operation. Provided by the platform's credential-store backend
// (corvane_secret_store on Linux).
CredentialStore& system_credential_store();

}  // namespace corvane::os
