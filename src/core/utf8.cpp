/*
 * UTF-8 handling built on one decoder, decode_utf8, which every other function here calls to step
 * through text one scalar value at a time. Validation stops at the first rejected sequence,
 * utf16_length counts two units for each value past the basic plane, to_valid_utf8 copies good
 * sequences and swallows each bad run behind one replacement, and the trim walks in from both ends
 * over White_Space.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <optional>

namespace corvane {

std::size_t decode_utf8(std::string_view text, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A lead byte with too few bytes after it, such as 0xE2 followed by only one byte, is a
  // truncated sequence and is rejected.
  if (text.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails;
  // values in the surrogate range are never scalar values.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, cp);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    if (const std::size_t len = decode_utf8(text, cp); len != 0) {
      out.append(text.substr(0, len));
      text.remove_prefix(len);
      continue;
    }
    out += REPLACEMENT;
    // The lead byte, then every continuation byte that keeps the prefix valid.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes, can never begin a valid
    // sequence, so need stays 0 and only that one byte is consumed.
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // Only the second byte's range is narrowed, where the lead alone would allow an overlong
      // form (E0), a surrogate (ED), a value below 0x10000 (F0) or one past 0x10FFFF (F4); later
      // bytes take the full 0x80 to 0xBF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;
    // taken counts the lead, so at most need continuation bytes follow it; for E0 A0 41, A0 fits
    // and is taken, 41 stops the run, and 41 is decoded again on the next pass.
    while (taken <= need && taken < text.size()) {
      const auto next = static_cast<unsigned char>(text[taken]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    text.remove_prefix(taken);
  }
  return out;
}

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(text, cp);
    if (length == 0) return std::nullopt;
    // Values from 0x10000 up take a surrogate pair in UTF-16.
    units += cp >= 0x10000 ? 2 : 1;
    text.remove_prefix(length);
  }
  return units;
}

namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The scalar value that starts at `pos`, or nullopt for an ill-formed sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
  char32_t code = 0;
  const std::size_t length = decode_utf8(s.substr(pos), code);
  if (length == 0) return std::nullopt;
  return Decoded{code, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->code)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence: at most four bytes, skipping
    // continuation bytes.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    // When the bytes stepped back over do not decode to a sequence that ends exactly at end, as
    // with a stray continuation byte, the tail is invalid and the trim stops there.
    auto d = decode_at(text, start);
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}


}  // namespace corvane
