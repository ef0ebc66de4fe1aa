/*
 * Keeps a per-thread deadline for CredentialWaitBound, the message texts of CredentialError, and
 * the limit checks that every backend runs before forming an entry or storing a secret. Each bound
 * saves the deadline it replaced and puts it back when destroyed. Bounds on one thread must
 * therefore end in the reverse order of their creation.
 */
#include "os/credential_store.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace corvane::os {

namespace {
// Per thread, so a bound on one thread never limits another thread's operations; empty means
// waiting without a limit.
thread_local std::optional<CredentialWaitBound::Clock::time_point> t_wait_deadline;
}  // namespace

CredentialWaitBound::CredentialWaitBound(Clock::time_point deadline) : m_previous(t_wait_deadline) {
  // Taking the earlier deadline keeps an inner bound from reaching past the outer one: with an
  // outer deadline in 5 s and an inner one in 10 s, 5 s stays in force.
  t_wait_deadline = m_previous ? std::min(*m_previous, deadline) : deadline;
}

// Puts back the saved deadline rather than clearing it, so the outer bound applies again.
CredentialWaitBound::~CredentialWaitBound() { t_wait_deadline = m_previous; }

std::optional<CredentialWaitBound::Clock::time_point> CredentialWaitBound::current() { return t_wait_deadline; }

std::string CredentialError::text() const {
  switch (kind) {
    case Kind::NotFound:
      return "no matching entry found in secure storage";
    case Kind::StoreFailure:
      return "platform secure storage failure: " + detail;
    case Kind::NotAccessible:
      return "couldn't access platform secure storage: " + detail;
    case Kind::BadEncoding:
      return "credential is not valid text: " + detail;
    case Kind::TooLong:
      return "attribute is too long: " + detail;
    case Kind::Invalid:
      return "invalid attribute: " + detail;
  }
  // Reached only for a kind value outside the enumerators; the detail is then given alone.
  return detail;
}

Result<CredentialEntry, CredentialError> check_entry(std::string_view service, std::string_view account) {
  // Built before the checks so that label(), "account.service", can be measured. The service's
  // length is limited only through the label.
  CredentialEntry entry{std::string(service), std::string(account), {}};
  if (service.empty() || account.empty()) {
    return CredentialError{CredentialError::Kind::Invalid, "service and account must not be empty"};
  }
  // Lengths are counted in UTF-16 units, as the limits are; an empty result is treated as text
  // that is not UTF-8.
  const auto account_units = utf16_length(account);
  const auto label_units = utf16_length(entry.label());
  if (!account_units || !label_units) {
    return CredentialError{CredentialError::Kind::BadEncoding, "names must be UTF-8"};
  }
  if (*account_units > MAX_ACCOUNT_UTF16_UNITS) {
    return CredentialError{CredentialError::Kind::TooLong, "account is longer than 512 characters"};
  }
  if (*label_units > MAX_LABEL_UTF16_UNITS) {
    return CredentialError{CredentialError::Kind::TooLong, "entry name is longer than 32767 characters"};
  }
  return entry;
}

Result<void, CredentialError> check_secret(std::string_view secret) {
  const auto units = utf16_length(secret);
  if (!units) return CredentialError{CredentialError::Kind::BadEncoding, "secret is not valid UTF-8"};
  // The limit is in bytes, two per UTF-16 unit: 1280 units (2560 bytes) pass, 1281 fail.
  if (*units * 2 > MAX_SECRET_UTF16_BYTES) {
    return CredentialError{CredentialError::Kind::TooLong, "secret is longer than 2560 bytes as UTF-16"};
  }
  return {};
}

}  // namespace corvane::os
