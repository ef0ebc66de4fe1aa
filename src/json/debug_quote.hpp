#pragma once

#include <string>
#include <string_view>

namespace corvane::json {

// The text as a double-quoted, backslash-escaped literal, the form debug-log lines
// use for texts: \" \\ \n \r \t \0 for those six characters, \u{hex} for other
// control and non-printable characters, everything else as it is.
std::string debug_quote(std::string_view text);

}  // namespace corvane::json
