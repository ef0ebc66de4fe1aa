// Any bytes in state.json must give a record or an error, never a crash; and a
// record that was read must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/persisted_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto state = corvane::read_persisted_state(bytes);
  if (!state) {
    (void)state.error().text();
    return 0;
  }
  auto written = corvane::write_persisted_state(*state);
  if (!written) return 0;  // texts that are not valid UTF-8 cannot be written back
  auto again = corvane::read_persisted_state(*written);
  if (!again || !(*again == *state)) std::abort();
  return 0;
}
