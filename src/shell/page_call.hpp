#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/invocation.hpp"
#include "shell/json.hpp"

namespace corvane::shell {

// A page call is JSON text {"key": ..., "cmd": ..., "args": ...} made by the injected
// script. Anything a page sends is outside input: past these bounds it is refused
// before it is built into a value.
inline constexpr std::size_t PAGE_CALL_MAX_BYTES = std::size_t{1} << 20;
// Nesting of arrays and objects, the envelope itself included.
inline constexpr int PAGE_CALL_MAX_DEPTH = 64;

inline constexpr std::string_view MALFORMED_PAGE_CALL = "malformed page call";
inline constexpr std::string_view PAGE_CALL_REFUSED = "page call refused";

struct PageCall {
  std::string command;
  Json args;  // an object when the page sent none or null
};

// Decodes one page call. A call whose key is missing or is not `key` is refused
// (PAGE_CALL_REFUSED) before its command or arguments are looked at; text that is
// too large, too deep, not JSON or not of the envelope's shape is MALFORMED_PAGE_CALL.
// Never recurses on the text.
Result<PageCall, std::string> decode_page_call(std::string_view text, std::string_view key);

// The reply text the injected script reads: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string encode_page_reply(const InvokeResult& result);

// A page-call key as text, made from `random` (the caller's OS random bytes).
std::string page_call_key_from(std::span<const std::byte> random);

// Whether two keys are equal, in a time that depends only on their lengths.
bool same_page_call_key(std::string_view a, std::string_view b);

// The injected script as the web view runs it: `script` inside a function whose
// parameters hand it whether to intercept links and the page-call key, so the key
// lives only in that function's closure.
std::string wrap_injected_script(std::string_view script, std::string_view key, bool intercept_links);

}  // namespace corvane::shell
