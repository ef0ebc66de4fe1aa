/*
 * Parses the host part of a URL into a classified, serialized Host. parse_host sends bracketed
 * input to the IPv6 parser and opaque hosts to a character check plus C0 escaping. Everything else
 * goes through percent-decoding and domain_to_ascii, whose ASCII result is checked for forbidden
 * characters and, when its last label looks numeric, parsed again as IPv4. Non-ASCII domains go
 * through one shared ICU UTS #46 converter that is opened on first use. Each failure is reported
 * as a UrlError of a specific kind.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>

#include "core/utf8.hpp"
#include "url/encoding.hpp"

namespace corvane::url::detail {
namespace {

UrlError error(UrlError::Kind kind) { return UrlError{kind}; }

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains forbid more than opaque hosts do: also every control byte, '%' and DEL.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ---- IPv4 ----

// A number in decimal, octal ("0" prefix) or hex ("0x" prefix); values above 2^32
// are clamped, which keeps them out of range without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix is dropped before the digits are read, so "0x" alone parses as 0, while a lone "0"
  // stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping at 2^33 after each digit keeps the product from overflowing and still exceeds every
    // bound that parse_ipv4 allows.
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

// The address without the one trailing dot that an IPv4 address may carry.
std::string_view without_trailing_dot(std::string_view input) {
  // The size > 1 test keeps a lone "." from becoming empty.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  return input;
}

bool ends_in_a_number(std::string_view input) {
  std::string_view rest = without_trailing_dot(input);
  // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole string is the last label.
  // "example.com" gives "com", which is neither all digits nor a valid number.
  std::string_view last = rest.substr(rest.rfind('.') + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // Catches numeric forms that contain letters, such as "0x7f".
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  const auto fail = error(UrlError::Kind::InvalidIpv4Address);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::string_view rest = without_trailing_dot(input);
  for (;;) {
    const std::size_t dot = rest.find('.');
    // This check comes before each part is parsed, so a fifth part fails.
    if (count == numbers.size()) return fail;
    auto n = parse_ipv4_number(rest.substr(0, dot));
    if (!n) return fail;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail;
  }
  if (numbers[count - 1] >= (1ULL << (8 * (5 - count)))) return fail;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// ---- IPv6 ----

Result<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  const auto fail = error(UrlError::Kind::InvalidIpv6Address);
  std::array<std::uint16_t, 8> address{};
  // piece is the next slot to write, and compress is the slot where "::" appeared, if any.
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading ':' must be part of "::"; both colons are consumed and compress marks slot 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      // A second "::" is rejected.
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // A piece takes at most four hex digits; a fifth digit falls through to the final else and
    // fails.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      // A '.' means the digits just read began a dotted IPv4 tail, so p rewinds to read them again
      // as decimal. The tail fills two pieces, which is why piece > 6 fails.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (!is_ascii_digit(at(p))) return fail;
        while (is_ascii_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' may not end the address.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Pieces written after the "::" are moved to the end, leaving zeros in between. "1::2" is read
  // as [1,0,2,0,...] with piece 3 and compress 2, and one swap gives [1,0,0,0,0,0,0,2].
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed to "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The previous piece has already written its ':' unless the run starts at slot 0, and the
      // run's zeros are then skipped through ignore0. [1,0,0,0,0,0,0,2] gives "[1::2]", and all
      // zeros give "[::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // Lower-case hex, without leading zeros.
    out += fmt::format("{:x}", address[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Internationalised domain names ----

// URLs keep labels that DNS registration refuses: hyphens at a label's edges or in
// its third and fourth place, empty labels, and labels or names longer than DNS
// allows. What is left is a real fault of the name.
constexpr std::uint32_t kLenientErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One converter serves every thread: ICU's UTS #46 instance is immutable once open.
const UIDNA* uts46() {
  // A function-local static is initialised once, even when first calls happen at the same time. A
  // failed open stores nullptr, which uts46_to_ascii reports as invalid.
  static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                  &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(idna, [](UIDNA* p) { uidna_close(p); });
  }();
  return instance.get();
}

// UTS #46 ToASCII of a name that holds non-ASCII text; nullopt when it is invalid.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // ICU takes int32_t lengths, so longer input cannot be passed.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  // Every name DNS could carry fits the first buffer; a longer one is converted
  // again into a buffer of the size ICU asks for.
  std::array<char, 256> first;
  std::string grown;
  char* out = first.data();
  auto capacity = static_cast<std::int32_t>(first.size());
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), out, capacity, &info, &status);
    // Retried only when ICU reports that it needs more room; grown is then sized to the exact
    // length ICU gave.
    if (status == U_BUFFER_OVERFLOW_ERROR && length > capacity) {
      grown.resize(static_cast<std::size_t>(length));
      out = grown.data();
      capacity = length;
      continue;
    }
    // ICU's error bits, minus the lenient ones, must all be clear.
    if (U_FAILURE(status) || (info.errors & ~kLenientErrors) != 0) return std::nullopt;
    // Tells which buffer holds the result; the grown one is returned after trimming to length.
    if (out == grown.data()) {
      grown.resize(static_cast<std::size_t>(length));
      return grown;
    }
    return std::string(out, static_cast<std::size_t>(length));
  }
}

void append_lower(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  // Resized once and filled in place, so out keeps what it held before.
  out.resize(at + s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[at + i] = ascii_lower(s[i]);
}

}  // namespace

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // UTS #46 maps nothing in ASCII but the capital letters, and an ASCII A-label is
    // taken as it stands.
    append_lower(result, domain);
  } else if (auto converted = uts46_to_ascii(domain)) {
    result = std::move(*converted);
  } else {
    return error(UrlError::Kind::IdnaError);
  }
  // Both paths can end empty, either from an empty ASCII name or from one whose characters ICU
  // maps away; each is an IdnaError.
  if (result.empty()) return error(UrlError::Kind::IdnaError);
  return result;
}

Result<Host, UrlError> parse_host(std::string_view input, HostSyntax syntax) {
  if (!input.empty() && input.front() == '[') {
    // The size < 2 test covers a lone "[", and the brackets are stripped before the IPv6 parse.
    if (input.size() < 2 || input.back() != ']') return error(UrlError::Kind::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return address.error();
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (syntax == HostSyntax::Opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return error(UrlError::Kind::InvalidDomainCharacter);
      }
    }
    std::string out;
    // Opaque hosts keep their text with controls and non-ASCII bytes escaped, and empty input is a
    // valid Empty host.
    percent_encode_append(out, input, EncodeSet::C0Control);
    return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, std::move(out)};
  }
  // Special hosts, unlike opaque ones, must not be empty.
  if (input.empty()) return error(UrlError::Kind::EmptyHost);
  std::string ascii;
  if (input.find('%') == std::string_view::npos && is_ascii(input)) {
    // Nothing to decode and nothing to map: lower-cased straight into the result.
    append_lower(ascii, input);
  } else {
    // Percent-decoding comes first, so an escaped forbidden character such as "%2F" is caught by
    // the check below.
    auto converted = domain_to_ascii(to_valid_utf8(percent_decode(input)));
    if (!converted) return converted.error();
    ascii = std::move(*converted);
  }
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return error(UrlError::Kind::InvalidDomainCharacter);
    }
  }
  if (ends_in_a_number(ascii)) {
    auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) return ipv4.error();
    return Host{HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::Domain, std::move(ascii)};
}

}  // namespace corvane::url::detail
