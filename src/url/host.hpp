#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "url/url.hpp"

namespace corvane::url::detail {

struct Host {
  HostKind kind;
  std::string serialized;
};

enum class HostSyntax { Special, Opaque };

// The host parser: a bracketed IPv6 address, an opaque host of a non-special URL,
// or a domain (internationalised names to ASCII) that may turn out an IPv4 address.
Result<Host, UrlError> parse_host(std::string_view input, HostSyntax syntax);

// A domain (UTF-8) in its ASCII form, with the lenient rules that URLs use: an ASCII
// name is only lower-cased, any other goes through UTS #46.
Result<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace corvane::url::detail
