/*
 * Reads and writes application/x-www-form-urlencoded text. Parsing splits on '&' and on the first
 * '=', then decodes each side. Serializing encodes each name and value and joins them back with
 * '=' and '&'.
 */
#include "core/utf8.hpp"
#include "url/encoding.hpp"
#include "url/url.hpp"

namespace corvane::url {

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  auto decode = [](std::string_view bytes) {
    // '+' becomes a space before percent-decoding, so an encoded "%2B" survives as a literal '+'.
    std::string plus_as_space(bytes);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return to_valid_utf8(detail::percent_decode(plus_as_space));
  };
  std::size_t start = 0;
  // '<=' lets the sequence after the last '&' be read. Empty sequences are skipped, so "a=1&&b"
  // gives ("a","1") and ("b","").
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string form_urlencoded_encode(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (c == ' ') {
      out += '+';
    } else {
      // Each byte is encoded on its own, so every byte of a non-ASCII character becomes its own
      // %XX.
      detail::percent_encode_append(out, std::string_view(&c, 1), detail::EncodeSet::Form);
    }
  }
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_urlencoded_encode(name);
    out += '=';
    out += form_urlencoded_encode(value);
  }
  return out;
}

}  // namespace corvane::url
