#pragma once

// Byte-level helpers shared by the URL parser, the host parser and the
// application/x-www-form-urlencoded codec.

#include <string>
#include <string_view>

namespace corvane::url::detail {

// The percent-encode sets of the URL syntax. Every set holds the C0 controls and
// all non-ASCII bytes; encoding.cpp shows how each one builds on another.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_encode_set(EncodeSet set, unsigned char c);

// Appends `bytes` to `out`, writing every byte of `set` (and every byte of a
// non-ASCII character) as "%XX" with upper-case hex digits.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" sequences replaced by their byte; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);


inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace corvane::url::detail
