#pragma once

// Parsing, serialising and editing of URLs with the same results as a web browser:
// special and non-special schemes, internationalised domain names, IPv4 and IPv6
// hosts, percent-encoding per component, and application/x-www-form-urlencoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvane::url {

// Why a text is not a URL. Every failure of the parser maps to the kind a user
// understands best; text() gives the display text.
struct UrlError {
  enum class Kind {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
  };
  Kind kind;

  // "empty host", "invalid international domain name", "invalid port number", ...
  std::string_view text() const;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

enum class HostKind { None, Empty, Domain, Ipv4, Ipv6, Opaque };

class Url {
 public:
  // Whether a serialisation writes the password; an address shown to people or
  // handed to other programs leaves it out.
  enum class Password { Keep, Omit };

  // The whole URL in its serialised form (without the password, and then without an
  // "@" that no user name is left before, for Password::Omit).
  std::string href(Password password = Password::Keep) const;
  // Scheme followed by ":" ("https:").
  std::string protocol() const;
  // Scheme alone, lower case ("https").
  const std::string& scheme() const { return m_scheme; }
  const std::string& username() const { return m_username; }
  const std::string& password() const { return m_password; }
  // Host and, when present, ":" and the port; empty without a host.
  std::string host() const;
  // Host alone, as serialised (IPv6 in square brackets); empty without a host.
  std::string hostname() const;
  HostKind host_kind() const { return m_host_kind; }
  bool has_host() const { return m_host_kind != HostKind::None; }
  // The port as decimal text; empty when absent or the scheme's default.
  std::string port() const;
  std::optional<std::uint16_t> port_number() const { return m_port; }
  // The port in effect: the explicit one, else the special scheme's default.
  std::optional<std::uint16_t> port_or_default() const;
  std::string pathname() const;
  // "?" and the query, or empty when the query is absent or empty.
  std::string search() const;
  // "#" and the fragment, or empty when the fragment is absent or empty.
  std::string hash() const;
  const std::optional<std::string>& query() const { return m_query; }
  const std::optional<std::string>& fragment() const { return m_fragment; }
  // The ASCII serialisation of the origin ("https://example.com:8443" or "null").
  std::string origin() const;
  bool is_special() const;
  bool has_opaque_path() const { return m_opaque_path; }

  // Setters follow the browser's URL object: values are percent-encoded as their
  // component requires, and a value that cannot apply leaves the URL unchanged.
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;

  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  HostKind m_host_kind = HostKind::None;
  std::string m_host;  // serialised host
  std::optional<std::uint16_t> m_port;
  bool m_opaque_path = false;
  std::vector<std::string> m_path;  // one entry holding the whole path when opaque
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

// Parses an absolute URL.
Result<Url, UrlError> parse(std::string_view input);
// Parses `input` relative to `base`.
Result<Url, UrlError> parse(std::string_view input, const Url& base);
// Parses `base` first; a base that does not parse fails the whole parse.
Result<Url, UrlError> parse(std::string_view input, std::string_view base);

// The host parser alone, as used for special URLs: gives the serialised host.
Result<std::string, UrlError> parse_host(std::string_view input);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "a=b&c=d" into its name/value pairs ("+" is a
// blank, percent-escapes decoded, invalid UTF-8 becomes U+FFFD).
FormPairs form_urlencoded_parse(std::string_view input);
// The reverse: names and values encoded so that form_urlencoded_parse gives them back.
std::string form_urlencoded_serialize(const FormPairs& pairs);
// One name or value in that encoding.
std::string form_urlencoded_encode(std::string_view text);

}  // namespace corvane::url
