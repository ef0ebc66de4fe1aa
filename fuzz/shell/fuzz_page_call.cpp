// Whatever text a page sends as a call must decode to a call or to one of the two
// refusals, never crash, and never nest deeper than the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/page_call.hpp"

namespace {

const std::string KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

int depth_of(const corvane::shell::Json& value) {
  // Only reached for values the decoder took, which are bounded in depth.
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
  }
  return 0;
}

void check(std::string_view text) {
  auto call = corvane::shell::decode_page_call(text, KEY);
  if (!call) {
    if (call.error() != corvane::shell::MALFORMED_PAGE_CALL && call.error() != corvane::shell::PAGE_CALL_REFUSED) {
      std::abort();
    }
    return;
  }
  // The envelope is one level above the arguments.
  if (depth_of(call->args) + 1 > corvane::shell::PAGE_CALL_MAX_DEPTH) std::abort();
  (void)corvane::shell::encode_page_reply(corvane::shell::InvokeResult(boost::system::in_place_value, std::move(call->args)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  // The same bytes as the arguments of a call with the right key, so the fuzzer
  // reaches past the key check without having to guess it.
  check(R"({"key":")" + KEY + R"(","cmd":"cmd_x","args":)" + text + "}");
  return 0;
}
