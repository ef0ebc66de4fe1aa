#pragma once

#include <string_view>

namespace corvane::app {

// The text without Unicode White_Space at either end. Invalid UTF-8 at an end is
// not White_Space and stays.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace corvane::app
