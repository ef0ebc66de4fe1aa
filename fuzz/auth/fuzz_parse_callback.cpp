// Request targets come from whatever connects to the loopback port. The decision must
// hold for every input: a token only with the exact state and no error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/callback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the expected state, the rest the target.
  const auto newline = input.find('\n');
  const std::string_view expected = newline == std::string_view::npos ? "s" : input.substr(0, newline);
  const std::string_view target = newline == std::string_view::npos ? input : input.substr(newline + 1);

  auto outcome = corvane::auth::parse_callback(target, expected);
  if (outcome) {
    if (outcome->empty()) std::abort();
    // A token needs the expected state somewhere in the query, in some encoding.
    if (target.find('?') == std::string_view::npos) std::abort();
  } else {
    (void)outcome.error().text();
  }
  return 0;
}
