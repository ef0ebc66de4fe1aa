#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::json {

// Decodes one UTF-8 sequence at the front of `text` (which must not be empty).
// Returns its length and sets `cp`, or returns 0 when the bytes there are not a
// valid, shortest-form encoding of a Unicode scalar value.
std::size_t decode_utf8(std::string_view text, char32_t& cp);

bool is_valid_utf8(std::string_view text);

}  // namespace corvane::json
