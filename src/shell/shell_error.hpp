#pragma once

#include <string>

namespace corvane::shell {

// A failure of the shell itself (a window operation, the tray, the URL opener, a
// page call the shell answers on its own). Its text is shown or logged unchanged.
struct ShellError {
  std::string message;

  const std::string& text() const { return message; }
  bool operator==(const ShellError&) const = default;
};

}  // namespace corvane::shell
