#pragma once

#include <optional>
#include <string>

#include <boost/assert/source_location.hpp>

#include "os/credential_store.hpp"

namespace corvane::auth {

// Failure of the browser sign-in and of the token store.
struct LoginError {
  enum class Kind {
    Io,
    Keychain,
    InvalidBaseUrl,
    LoginServer,
    TimedOut,
    Cancelled,
    StateMismatch,
    NoToken,
    FromServer,
  };
  Kind kind = Kind::Io;
  // The carried text of Io, InvalidBaseUrl, LoginServer and FromServer.
  std::string detail;
  // The credential store's own error, for Keychain.
  std::optional<os::CredentialError> credential;

  static LoginError io(std::string text) { return {Kind::Io, std::move(text), std::nullopt}; }
  static LoginError keychain(os::CredentialError error) { return {Kind::Keychain, {}, std::move(error)}; }
  static LoginError invalid_base_url(std::string text) {
    return {Kind::InvalidBaseUrl, std::move(text), std::nullopt};
  }
  static LoginError login_server(std::string text) {
    return {Kind::LoginServer, std::move(text), std::nullopt};
  }
  static LoginError timed_out() { return {Kind::TimedOut, {}, std::nullopt}; }
  static LoginError cancelled() { return {Kind::Cancelled, {}, std::nullopt}; }
  static LoginError state_mismatch() { return {Kind::StateMismatch, {}, std::nullopt}; }
  static LoginError no_token() { return {Kind::NoToken, {}, std::nullopt}; }
  static LoginError from_server(std::string text) {
    return {Kind::FromServer, std::move(text), std::nullopt};
  }

  // A Keychain failure that only says nothing is stored: the token store's "signed out",
  // as opposed to a store that could not be read.
  bool is_no_token() const { return kind == Kind::Keychain && credential && credential->is_not_found(); }

  // The display text, e.g. "keychain error: {}" or "login timed out".
  std::string text() const;

  bool operator==(const LoginError&) const = default;
};

// Lets `Result<T, LoginError>::value()` throw on an error, as for system errors.
[[noreturn]] void throw_exception_from_error(const LoginError& error, const boost::source_location& where);

}  // namespace corvane::auth
