#pragma once

// Punycode (the Bootstring encoding of internationalised domain labels).

#include <optional>
#include <string>
#include <string_view>

namespace corvane::url::detail {

// Encodes a UTF-8 label into its Punycode form (without the "xn--" prefix).
// nullopt when the input is not valid UTF-8 or the result would overflow.
std::optional<std::string> punycode_encode(std::string_view utf8);

// Decodes a Punycode label (without the "xn--" prefix) into UTF-8; nullopt when
// it is not valid Punycode.
std::optional<std::string> punycode_decode(std::string_view ascii);

}  // namespace corvane::url::detail
