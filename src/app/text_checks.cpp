#include "app/text_checks.hpp"

#include <cstdint>
#include <optional>

#include "core/utf8.hpp"

namespace corvane::app {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The scalar value that starts at `pos`, or nullopt for an ill-formed sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
  char32_t code = 0;
  const std::size_t length = corvane::decode_utf8(s.substr(pos), code);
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
    auto d = decode_at(text, start);
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane::app
