#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Decodes one UTF-8 sequence at the front of `text` (which must not be empty).
// Returns its length and sets `cp`, or returns 0 when the bytes there are not a
// valid, shortest-form encoding of a Unicode scalar value.
std::size_t decode_utf8(std::string_view text, char32_t& cp);

bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed part replaced by U+FFFD: one replacement for each
// maximal part that could have begun a valid sequence (a lead byte and the
// continuation bytes that still fit it), one for each other stray byte. This is
// how browsers and most libraries read bytes that claim to be UTF-8.
std::string to_valid_utf8(std::string_view text);

// Number of UTF-16 code units of a UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

// The text without Unicode White_Space at either end. Invalid UTF-8 at an end is
// not White_Space and stays.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace corvane
