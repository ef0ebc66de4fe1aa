/*
 * Turns a LoginError into its display text and, through that text, into a thrown
 * std::runtime_error, so that a Result holding a LoginError throws the same way one holding a
 * system error does.
 */
#include "auth/login_error.hpp"

#include <stdexcept>

#include <boost/throw_exception.hpp>
#include <fmt/format.h>

namespace corvane::auth {

std::string LoginError::text() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("io error: {}", detail);
    case Kind::Keychain:
      // The credential store's own text wins; detail is used only when a Keychain error was built
      // without a credential error.
      return fmt::format("keychain error: {}", credential ? credential->text() : detail);
    case Kind::InvalidBaseUrl:
      return fmt::format("invalid base url: {}", detail);
    case Kind::LoginServer:
      return fmt::format("login server error: {}", detail);
    case Kind::TimedOut:
      return "login timed out";
    case Kind::Cancelled:
      return "login was cancelled";
    case Kind::StateMismatch:
      return "state mismatch \u2014 possible CSRF";
    case Kind::NoToken:
      return "login returned no token";
    case Kind::FromServer:
      return fmt::format("login error from server: {}", detail);
  }
  // Reached only for a kind outside the listed enumerators, such as a cast integer.
  return detail;
}

// The caller's source location goes on to the exception, so it records where value() was called.
void throw_exception_from_error(const LoginError& error, const boost::source_location& where) {
  boost::throw_exception(std::runtime_error(error.text()), where);
}

}  // namespace corvane::auth
