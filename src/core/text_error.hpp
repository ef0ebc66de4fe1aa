#pragma once

#include <string>

namespace corvane {

// An error that is nothing but its display text. Each use names its own tag, so
// the errors of different operations stay different types. Built only through
// `with`: the type is not an aggregate, so a bare text never converts to it, which
// keeps Result<std::string, TextError<…>> unambiguous.
template <class Tag>
struct TextError {
  TextError() = default;
  static TextError with(std::string text) {
    TextError error;
    error.message = std::move(text);
    return error;
  }
  std::string message;
  const std::string& text() const { return message; }
};

}  // namespace corvane
