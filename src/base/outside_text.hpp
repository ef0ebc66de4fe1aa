#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The longest piece of outside text (a service message, a callback parameter, an
// environment value, file contents) that one log or standard-error line carries.
inline constexpr std::size_t outside_text_limit = 1024;

// `text` made fit for one line of a log: every control character (C0, DEL, C1)
// becomes an escape (\n, \r, \t, \e or \xNN, with the backslash itself as \\), bytes
// that are not valid UTF-8 become \xNN, and a text longer than `limit` bytes of
// output is cut at a character boundary and ends in "…(cut, N bytes in all)". So a
// line built from it is always one line of ours, of a bounded length, whatever the
// service, the callback or a local process sent.
std::string outside_text(std::string_view text, std::size_t limit = outside_text_limit);

// `text`, already escaped for a line (a Debug-form quote, say), held to the same
// bound: longer than `limit` bytes, it is cut at a character boundary and ends in
// "…(cut, N bytes in all)", N being its whole length.
std::string bounded_text(std::string_view text, std::size_t limit = outside_text_limit);

}  // namespace corvane
