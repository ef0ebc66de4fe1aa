#pragma once

#include <string>
#include <string_view>

namespace corvane::json {

// The text as a double-quoted literal, the form debug-log lines use for texts:
// \" \\ \n \r \t \0 for those six characters; \u{hex} (lower-case code point) for
// every other control, format, separator, non-breaking space, unassigned or
// private-use character and for combining marks; all other characters as they are.
// Bytes that are not valid UTF-8 are written as \xNN each, so the literal stays
// valid UTF-8 and shows exactly what the text held.
std::string debug_quote(std::string_view text);

// Appends debug_quote(text) to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace corvane::json
