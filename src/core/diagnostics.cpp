#include "core/diagnostics.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane {

namespace {

std::string prefixed_line(std::string_view label, std::string_view message) {
  std::string line;
  line.reserve(DIAGNOSTIC_PREFIX.size() + label.size() + message.size() + 1);
  line.append(DIAGNOSTIC_PREFIX).append(label).append(message);
  line += '\n';
  return line;
}

}  // namespace

void write_stderr(std::string_view text) {
  // The standard error stream is unbuffered, so each call is one write of the
  // whole text and lines of different threads do not interleave.
  while (!text.empty()) {
    errno = 0;
    const std::size_t n = std::fwrite(text.data(), 1, text.size(), stderr);
    text.remove_prefix(n);
    if (text.empty()) break;
    const bool interrupted = errno == EINTR;
    std::clearerr(stderr);
    if (!interrupted) return;
  }
}

void print_error_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  write_stderr(text);
}

void diagnostic_line(std::string_view message) { write_stderr(prefixed_line({}, message)); }

void fatal(std::string_view message) {
  write_stderr(prefixed_line("fatal: ", message));
  std::abort();
}

void fatal(std::string_view message, int exit_code) {
  write_stderr(prefixed_line("fatal: ", message));
  std::exit(exit_code);
}

}  // namespace corvane
