/*
 * Builds the percent-encode sets as 256-entry lookup tables at compile time and uses them to
 * escape and unescape bytes. Each table starts from another one and adds its extra characters, so
 * every set contains every byte of the set it is built from. in_encode_set and
 * percent_encode_append both read a set through table().
 */
#include "url/encoding.hpp"

#include <array>

#include "core/utf8.hpp"

namespace corvane::url::detail {
namespace {

using Table = std::array<bool, 256>;

constexpr Table c0_control_set() {
  Table t{};
  // Bytes above 0x7E count as controls here too: DEL and every non-ASCII byte.
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c > 0x7E;
  return t;
}

constexpr Table with(Table t, std::string_view extra) {
  for (char c : extra) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr Table kC0 = c0_control_set();
constexpr Table kFragment = with(kC0, " \"<>`");
constexpr Table kQuery = with(kC0, " \"#<>");
constexpr Table kSpecialQuery = with(kQuery, "'");
constexpr Table kPath = with(kQuery, "?^`{}");
constexpr Table kUserinfo = with(kPath, "/:;=@[\\]|");
constexpr Table kComponent = with(kUserinfo, "$%&+,");
constexpr Table kForm = with(kComponent, "!'()~");

const Table& table(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kC0;
    case EncodeSet::Fragment: return kFragment;
    case EncodeSet::Query: return kQuery;
    case EncodeSet::SpecialQuery: return kSpecialQuery;
    case EncodeSet::Path: return kPath;
    case EncodeSet::Userinfo: return kUserinfo;
    case EncodeSet::Component: return kComponent;
    case EncodeSet::Form: return kForm;
  }
  // Reached only with a value outside the enumerators, and falls back to the smallest set.
  return kC0;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char c) { return table(set)[c]; }

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  const Table& t = table(set);
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs that need no encoding are copied whole.
    std::size_t j = i;
    while (j < bytes.size() && !t[static_cast<unsigned char>(bytes[j])]) ++j;
    out.append(bytes.data() + i, j - i);
    if (j == bytes.size()) break;
    auto c = static_cast<unsigned char>(bytes[j]);
    // The high nibble comes first, then the low, in upper case: byte 0xC3 becomes "%C3" and a
    // space becomes "%20".
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, 3);
    i = j + 1;
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the '%', so "%4" at the end, or "%zz", is copied as it stands,
    // while "a%2Fb" decodes to "a/b".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace corvane::url::detail
