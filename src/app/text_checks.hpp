#pragma once

#include <string_view>

namespace corvane::app {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Environment values that fail this are treated as unset.
bool is_valid_utf8(std::string_view bytes);

// The text without Unicode White_Space at either end. Invalid UTF-8 at an end is
// not White_Space and stays.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace corvane::app
