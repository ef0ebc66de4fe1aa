#include "url/host.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "url/encoding.hpp"
#include "url/punycode.hpp"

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
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// ---- IPv4 ----

// A number in decimal, octal ("0" prefix) or hex ("0x" prefix); values above 2^32
// are clamped, which keeps them out of range without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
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
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return error(UrlError::Kind::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return error(UrlError::Kind::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return error(UrlError::Kind::InvalidIpv4Address);
  }
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) {
    return error(UrlError::Kind::InvalidIpv4Address);
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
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
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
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
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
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
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Internationalised domain names ----

// libidn2 applies the IDNA2008 hyphen and DNS length rules on top of UTS #46;
// URLs ask for neither, so a label refused only for those reasons is converted
// piecewise around its hyphens and long ASCII runs.
bool is_hyphen_or_length_error(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

int idn2_lookup(std::string_view text, std::string& out) {
  // libidn2 reads a C string; an embedded NUL would silently cut the name short.
  if (text.find('\0') != std::string_view::npos) return IDN2_DISALLOWED;
  std::string input(text);
  char* result = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                          reinterpret_cast<std::uint8_t**>(&result), IDN2_NONTRANSITIONAL);
  if (rc == IDN2_OK) {
    out = result;
  }
  idn2_free(result);
  return rc;
}

// The UTS #46 mapping of a piece of a label, as Unicode text.
std::optional<std::string> map_piece(std::string_view piece) {
  std::string ascii;
  if (idn2_lookup(piece, ascii) != IDN2_OK) return std::nullopt;
  ascii = lower(ascii);
  if (ascii.find('.') != std::string::npos) return std::nullopt;
  if (!starts_with_xn(ascii)) return ascii;
  return punycode_decode(std::string_view(ascii).substr(4));
}

std::optional<std::string> convert_label_piecewise(std::string_view label) {
  // Pieces: hyphens alone, ASCII runs, and non-ASCII runs together with the one
  // ASCII character before them (a combining mark may compose with it).
  std::string mapped;
  std::size_t i = 0;
  while (i < label.size()) {
    auto c = static_cast<unsigned char>(label[i]);
    if (c == '-') {
      mapped += '-';
      ++i;
      continue;
    }
    std::size_t j = i;
    if (c < 0x80) {
      while (j < label.size() && static_cast<unsigned char>(label[j]) < 0x80 && label[j] != '-') ++j;
      bool followed_by_unicode = j < label.size() && static_cast<unsigned char>(label[j]) >= 0x80;
      std::size_t ascii_end = followed_by_unicode ? j - 1 : j;
      mapped += lower(label.substr(i, ascii_end - i));
      i = ascii_end;
      if (!followed_by_unicode) continue;
      j = i + 1;
    }
    while (j < label.size() && static_cast<unsigned char>(label[j]) >= 0x80) ++j;
    auto piece = map_piece(label.substr(i, j - i));
    if (!piece) return std::nullopt;
    mapped += *piece;
    i = j;
  }
  if (is_ascii(mapped)) return mapped;
  auto encoded = punycode_encode(mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

std::optional<std::string> convert_label(std::string_view label) {
  if (is_ascii(label)) {
    std::string out = lower(label);
    if (starts_with_xn(out)) {
      // An A-label must decode, and what it decodes to must be a valid label.
      auto decoded = punycode_decode(std::string_view(out).substr(4));
      if (!decoded || decoded->empty()) return std::nullopt;
      std::string ignored;
      int rc = idn2_lookup(*decoded, ignored);
      if (rc != IDN2_OK && !is_hyphen_or_length_error(rc)) return std::nullopt;
    }
    return out;
  }
  std::string out;
  int rc = idn2_lookup(label, out);
  if (rc == IDN2_OK) return lower(out);
  if (is_hyphen_or_length_error(rc)) return convert_label_piecewise(label);
  return std::nullopt;
}

// The ideographic and full-width full stops separate labels like "." does.
std::string unify_label_separators(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      out += '.';
      i += 2;
    } else {
      out += domain[i];
    }
  }
  return out;
}

}  // namespace

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  const auto fail = error(UrlError::Kind::IdnaError);
  std::string result;
  if (is_ascii(domain)) {
    result = lower(domain);
  } else {
    int rc = idn2_lookup(domain, result);
    if (rc == IDN2_OK) {
      result = lower(result);
    } else {
      // Converted label by label, so that the ASCII labels keep the lenient rules
      // and only a bad internationalised label fails the domain.
      result.clear();
      const std::string unified = unify_label_separators(domain);
      const auto labels = split(unified, '.');
      for (std::size_t i = 0; i < labels.size(); ++i) {
        auto label = convert_label(labels[i]);
        if (!label) return fail;
        if (i > 0) result += '.';
        result += *label;
      }
    }
  }
  if (result.empty()) return fail;
  return result;
}

Result<Host, UrlError> parse_host(std::string_view input, HostSyntax syntax) {
  if (!input.empty() && input.front() == '[') {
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
    percent_encode_append(out, input, EncodeSet::C0Control);
    return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, std::move(out)};
  }
  if (input.empty()) return error(UrlError::Kind::EmptyHost);
  std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii.error();
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return error(UrlError::Kind::InvalidDomainCharacter);
    }
  }
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return ipv4.error();
    return Host{HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace corvane::url::detail
