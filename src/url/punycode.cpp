/*
 * Converts between UTF-8 text and Punycode, the letters-and-digits form of a domain label.
 * Encoding writes the ASCII code points first, then a '-' if there were any. It then writes, for
 * each remaining code point in increasing order, a variable-length integer whose digit thresholds
 * follow bias. Decoding reverses this and inserts each code point at the position it names. adapt
 * recomputes bias after every code point, and both directions return nullopt on invalid UTF-8 or
 * overflow.
 */
#include "url/punycode.hpp"

#include <cstdint>
#include <vector>

#include "core/utf8.hpp"

namespace corvane::url::detail {
namespace {

// These are the fixed Bootstring parameters of Punycode, and both directions must use the same
// values.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Digits 0 to 25 are 'a' to 'z' and 26 to 35 are '0' to '9'; decode_digit accepts either case.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> utf8_to_code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t len = corvane::decode_utf8(s, cp);
    // A zero length from decode_utf8 makes the whole input invalid.
    if (len == 0) return std::nullopt;
    out.push_back(cp);
    s.remove_prefix(len);
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> punycode_encode(std::string_view utf8) {
  auto input = utf8_to_code_points(utf8);
  if (!input) return std::nullopt;
  std::string out;
  for (std::uint32_t cp : *input) {
    if (cp < 0x80) out += static_cast<char>(cp);
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  const auto total = static_cast<std::uint32_t>(input->size());
  while (handled < total) {
    std::uint32_t m = UINT32_MAX;
    for (std::uint32_t cp : *input) {
      if (cp >= n && cp < m) m = cp;
    }
    // Rejects a step that would push delta past kMaxInt.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (std::uint32_t cp : *input) {
      // Each smaller code point counts as one position, and a wrap to 0 is an overflow.
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          // t is the digit threshold for this position. For "ü" (0xFC) alone, delta is 124, which
          // gives digits 't' (19) and 'd' (3) with t = 1, then 'a' (0) below t = 26, so the result
          // is "tda".
          std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
          if (q < t) break;
          out += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::string> punycode_decode(std::string_view ascii) {
  std::vector<std::uint32_t> output;
  // The last '-' separates the basic code points; without one, the whole input is digits.
  std::size_t basic_end = ascii.rfind('-');
  std::size_t pos = 0;
  if (basic_end != std::string_view::npos) {
    for (std::size_t i = 0; i < basic_end; ++i) {
      auto c = static_cast<unsigned char>(ascii[i]);
      if (c >= 0x80) return std::nullopt;
      output.push_back(c);
    }
    pos = basic_end + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < ascii.size()) {
    std::uint32_t old_i = i, w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= ascii.size()) return std::nullopt;
      auto digit = decode_digit(ascii[pos++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMaxInt - i) / w) return std::nullopt;
      i += *digit * w;
      std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (*digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<std::uint32_t>(output.size() + 1);
    // count is the length after insertion, which bounds the position. "tda" decodes to i = 124, so
    // n = 128 + 124 = 0xFC and i = 0.
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return std::nullopt;
    n += i / count;
    i %= count;
    // Rejects basic code points, which belong before the delimiter, as well as values past Unicode
    // and surrogates.
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, n);
    ++i;
  }
  std::string out;
  for (std::uint32_t cp : output) append_utf8(out, cp);
  return out;
}

}  // namespace corvane::url::detail
