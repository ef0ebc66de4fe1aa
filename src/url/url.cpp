/*
 * Parses URL text into a Url record with a byte-level state machine, writes the record back out as
 * text, and exposes getters and setters over its parts. The free parse functions trim and clean
 * the input, then Parser::run walks it state by state, filling the caller's Url through a
 * reference. The setters reuse the same machine through parse_into, which starts at a chosen state
 * with the override flag set; that flag stops "?" and "#" from ending a path or query. href and
 * pathname both go through serialize_path. Whether the scheme is special is cached in Parser and
 * must be refreshed through set_scheme whenever the scheme changes.
 */
#include "url/url.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "core/utf8.hpp"
#include "url/encoding.hpp"
#include "url/host.hpp"

namespace corvane::url {

using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::percent_encode_append;

// Any kind not listed falls through to the generic "invalid URL".
std::string_view UrlError::text() const {
  switch (kind) {
    case Kind::EmptyHost: return "empty host";
    case Kind::IdnaError: return "invalid international domain name";
    case Kind::InvalidPort: return "invalid port number";
    case Kind::InvalidIpv4Address: return "invalid IPv4 address";
    case Kind::InvalidIpv6Address: return "invalid IPv6 address";
    case Kind::InvalidDomainCharacter: return "invalid domain character";
    case Kind::RelativeUrlWithoutBase: return "relative URL without a base";
    case Kind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case Kind::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case Kind::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts "|" as well as ":", so "C|" counts. The Path state rewrites the "|" to ":" in a file
// URL's first segment, which is what the normalised form checks for.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// "C:", "C:/x" and "C:#f" qualify; "C:x" and "Cx" do not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// "%2e" is compared case-insensitively, so "%2E" is a single dot as well; the double form accepts
// each mix of a literal and an encoded dot.
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Covers all C0 controls and the space; parse trims these bytes from both ends.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

UrlError error(UrlError::Kind kind) { return UrlError{kind}; }

}  // namespace

// The state machine that turns text into a URL record. It works on UTF-8 bytes:
// every decision looks at ASCII characters only, and percent-encoding a byte of a
// multi-byte character gives the same text as encoding the whole character.
class Parser {
 public:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  };

  // A full parse; `base` may be null.
  static Result<Url, UrlError> parse(std::string_view raw, const Url* base) {
    // Longer input is refused before any scanning.
    if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return error(UrlError::Kind::Overflow);
    std::size_t start = 0, end = raw.size();
    while (start < end && is_c0_control_or_space(raw[start])) ++start;
    while (end > start && is_c0_control_or_space(raw[end - 1])) --end;
    std::string storage;
    // storage is declared in this scope because input may be a view of it; it must live until run
    // has finished.
    const std::string_view input = clean(raw.substr(start, end - start), storage);
    Url url;
    Parser parser(input, base, url, std::nullopt);
    auto done = parser.run();
    if (!done) return done.error();
    return url;
  }

  // A partial parse into an existing URL, starting in `state` (the setters).
  static void parse_into(Url& url, std::string_view raw, State state) {
    std::string storage;
    const std::string_view input = clean(raw, storage);
    Parser parser(input, nullptr, url, state);
    (void)parser.run();
  }

  // An opaque path is its single string written without a prefix. Otherwise each segment gets a
  // leading "/", so an empty path writes nothing and ["a", ""] writes "/a/".
  static void serialize_path(const Url& url, std::string& out) {
    if (url.m_opaque_path) {
      if (!url.m_path.empty()) out += url.m_path.front();
      return;
    }
    for (const auto& segment : url.m_path) {
      out += '/';
      out += segment;
    }
  }

 private:
  // m_special is taken from the URL's current scheme, which matters for parse_into, where the URL
  // already has one.
  Parser(std::string_view input, const Url* base, Url& url, std::optional<State> override_state)
      : m_input(input), m_base(base), m_url(url), m_override(override_state),
        m_state(override_state.value_or(State::SchemeStart)), m_special(is_special_scheme(url.m_scheme)) {}

  // The input without tabs and newlines, and with invalid UTF-8 replaced; a view of
  // `text` itself when it needs neither, else of `storage`.
  static std::string_view clean(std::string_view text, std::string& storage) {
    // One pass decides both needs. Text that is entirely ASCII skips UTF-8 validation.
    bool has_tab_or_newline = false, ascii = true;
    for (char c : text) {
      has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    std::string_view out = text;
    if (has_tab_or_newline) {
      storage.reserve(text.size());
      for (char c : text) {
        if (!is_tab_or_newline(c)) storage += c;
      }
      out = storage;
    }
    // Validation runs on the text after tabs and newlines have been stripped.
    if (!ascii && !is_valid_utf8(out)) {
      storage = to_valid_utf8(out);
      out = storage;
    }
    return out;
  }

  // Where the text from `from` on stops being part of the authority.
  std::ptrdiff_t authority_end(std::ptrdiff_t from) const {
    for (std::ptrdiff_t i = from;; ++i) {
      const int c = at(i);
      if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) return i;
    }
  }

  // The end of the path segment that runs from `from` on.
  std::ptrdiff_t segment_end(std::ptrdiff_t from) const {
    // In override mode "?" and "#" are ordinary path bytes.
    auto i = static_cast<std::size_t>(from);
    for (; i < m_input.size(); ++i) {
      const char c = m_input[i];
      if (c == '/' || (special() && c == '\\') || (!m_override && (c == '?' || c == '#'))) break;
    }
    return static_cast<std::ptrdiff_t>(i);
  }

  // How many path segments start from `from` on, so that the path is sized once.
  std::size_t segments_from(std::ptrdiff_t from) const {
    // Counts the current segment plus one per separator. The count is used only to reserve
    // capacity.
    std::size_t count = 1;
    for (auto i = static_cast<std::size_t>(from); i < m_input.size(); ++i) {
      const char c = m_input[i];
      if (!m_override && (c == '?' || c == '#')) break;
      if (c == '/' || (special() && c == '\\')) ++count;
    }
    return count;
  }

  std::string_view slice(std::ptrdiff_t from, std::ptrdiff_t to) const {
    return m_input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }

  // Out-of-range positions, including -1 after a restart, give kEof. The unsigned char cast keeps
  // bytes of 0x80 and above positive, so they never equal kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < m_input.size()
               ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(m_p + 1);
    return next <= m_input.size() ? m_input.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    auto here = static_cast<std::size_t>(m_p);
    return here <= m_input.size() ? m_input.substr(here) : std::string_view{};
  }
  bool special() const { return m_special; }
  void set_scheme(std::string scheme) {
    m_url.m_scheme = std::move(scheme);
    m_special = is_special_scheme(m_url.m_scheme);
  }

  // A file path whose only segment is a drive letter keeps it, so ".." cannot climb above "C:".
  void shorten_path() {
    auto& path = m_url.m_path;
    if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  void set_host(detail::Host host) {
    m_url.m_host_kind = host.kind;
    m_url.m_host = std::move(host.serialized);
  }
  void set_empty_host() {
    m_url.m_host_kind = HostKind::Empty;
    m_url.m_host.clear();
  }
  void copy_host_from_base() {
    m_url.m_host_kind = m_base->m_host_kind;
    m_url.m_host = m_base->m_host;
  }

  // Credentials, host and port of the base, as relative references inherit them.
  void copy_authority_from_base() {
    m_url.m_username = m_base->m_username;
    m_url.m_password = m_base->m_password;
    copy_host_from_base();
    m_url.m_port = m_base->m_port;
  }

  // Runs the state machine; success means the URL record is complete.
  Result<void, UrlError> run();

  static constexpr int kEof = -1;

  std::string_view m_input;
  const Url* m_base;
  Url& m_url;
  // Set only by parse_into. Besides choosing the first state, it changes how "?" and "#" are
  // treated.
  std::optional<State> m_override;
  State m_state;
  // Signed, so that states can step back to -1 and re-read a byte; the loop adds one after every
  // state.
  std::ptrdiff_t m_p = 0;
  // Collects the scheme, the credentials, the port digits, a file host, or the current path
  // segment, depending on the state.
  std::string m_buffer;
  bool m_at_sign_seen = false;
  bool m_inside_brackets = false;
  bool m_password_token_seen = false;
  // Reads from m_special must always match m_url's scheme, which is why every scheme change goes
  // through set_scheme.
  bool m_special;  // whether m_url's scheme is special, kept in step with it
};

Result<void, UrlError> Parser::run() {
  const auto n = static_cast<std::ptrdiff_t>(m_input.size());
  // Each pass handles one byte, or kEof past the end. A state that wants the next state to see the
  // same byte decrements m_p. A state that consumes a run of bytes sets m_p to the run's last
  // index.
  for (m_p = 0;; ++m_p) {
    const int c = at(m_p);
    switch (m_state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          m_buffer += ascii_lower(static_cast<char>(c));
          m_state = State::Scheme;
        } else {
          m_state = State::NoScheme;
          --m_p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          m_buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // The buffer is cleared after the move so that it starts empty for later use.
          set_scheme(std::move(m_buffer));
          m_buffer.clear();
          if (m_url.m_scheme == "file") {
            m_state = State::File;
          } else if (special() && m_base != nullptr && m_base->m_scheme == m_url.m_scheme) {
            m_state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            m_state = State::SpecialAuthoritySlashes;
          } else if (at(m_p + 1) == '/') {
            m_state = State::PathOrAuthority;
            ++m_p;
          } else {
            m_url.m_opaque_path = true;
            m_url.m_path.assign(1, std::string());
            m_state = State::OpaquePath;
          }
        } else {
          m_buffer.clear();
          m_state = State::NoScheme;
          // The bytes so far were not a scheme, so parsing restarts from index 0 (after the loop's
          // increment) as a scheme-less reference; "ab/c" is read this way.
          m_p = -1;
        }
        break;

      case State::NoScheme:
        if (m_base == nullptr) return error(UrlError::Kind::RelativeUrlWithoutBase);
        // Against a base with an opaque path, only a reference that is just a fragment, such as
        // "#x", is allowed.
        if (m_base->m_opaque_path && c != '#') {
          return error(UrlError::Kind::RelativeUrlWithCannotBeABaseBase);
        }
        if (m_base->m_opaque_path) {
          set_scheme(m_base->m_scheme);
          m_url.m_opaque_path = true;
          m_url.m_path = m_base->m_path;
          m_url.m_query = m_base->m_query;
          m_url.m_fragment = std::string();
          m_state = State::Fragment;
        } else if (m_base->m_scheme != "file") {
          m_state = State::Relative;
          --m_p;
        } else {
          m_state = State::File;
          --m_p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(m_p + 1) == '/') {
          m_state = State::SpecialAuthorityIgnoreSlashes;
          ++m_p;
        } else {
          m_state = State::Relative;
          --m_p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          m_state = State::Authority;
        } else {
          m_state = State::Path;
          --m_p;
        }
        break;

      case State::Relative:
        set_scheme(m_base->m_scheme);
        if (c == '/' || (special() && c == '\\')) {
          m_state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          m_url.m_path = m_base->m_path;
          m_url.m_query = m_base->m_query;
          if (c == '?') {
            m_url.m_query = std::string();
            m_state = State::Query;
          } else if (c == '#') {
            m_url.m_fragment = std::string();
            m_state = State::Fragment;
          } else if (c != kEof) {
            m_url.m_query.reset();
            shorten_path();
            m_state = State::Path;
            --m_p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          m_state = State::Authority;
        } else {
          copy_authority_from_base();
          m_state = State::Path;
          --m_p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(m_p + 1) == '/') {
          m_state = State::SpecialAuthorityIgnoreSlashes;
          ++m_p;
        } else {
          // Missing slashes are tolerated: in "http:h", the "h" is read again as the start of the
          // authority.
          m_state = State::SpecialAuthorityIgnoreSlashes;
          --m_p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Skips any run of slashes and backslashes before the authority.
        if (c != '/' && c != '\\') {
          m_state = State::Authority;
          --m_p;
        }
        break;

      case State::Authority:
        // When the authority holds no "@", it is handed straight to Host without being buffered.
        if (m_buffer.empty() && !m_at_sign_seen) {
          // Without credentials the authority is read again as the host at once.
          const auto end = authority_end(m_p);
          if (slice(m_p, end).find('@') == std::string_view::npos) {
            m_state = State::Host;
            --m_p;
            break;
          }
        }
        if (c == '@') {
          // A further "@" means the earlier one belonged to the credentials. The buffer gains a
          // leading "%40" in its place before it is appended.
          if (m_at_sign_seen) m_buffer.insert(0, "%40");
          m_at_sign_seen = true;
          for (char ch : m_buffer) {
            // Only the first ":" ever separates the user name from the password; later colons stay
            // in the password text.
            if (ch == ':' && !m_password_token_seen) {
              m_password_token_seen = true;
              continue;
            }
            auto& target = m_password_token_seen ? m_url.m_password : m_url.m_username;
            percent_encode_append(target, std::string_view(&ch, 1), EncodeSet::Userinfo);
          }
          m_buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (m_at_sign_seen && m_buffer.empty()) return error(UrlError::Kind::EmptyHost);
          // Steps back over the host text and the terminator, minus the loop's increment. For
          // "u@h/", m_p lands on "@", so the next pass starts Host at "h".
          m_p -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
          m_buffer.clear();
          m_state = State::Host;
        } else {
          m_buffer += static_cast<char>(c);
        }
        break;

      case State::Host: {
        // The host's text runs to an unbracketed ":" or the authority's end.
        const auto start = m_p;
        const auto end = authority_end(m_p);
        // Brackets keep an IPv6 address's colons from ending the host, as in "[::1]:8080".
        while (m_p < end && (at(m_p) != ':' || m_inside_brackets)) {
          if (at(m_p) == '[') m_inside_brackets = true;
          if (at(m_p) == ']') m_inside_brackets = false;
          ++m_p;
        }
        const std::string_view text = slice(start, m_p);
        const bool port_follows = m_p < end;
        if (port_follows ? text.empty() : special() && text.empty()) {
          return error(UrlError::Kind::EmptyHost);
        }
        auto host = detail::parse_host(text, special() ? detail::HostSyntax::Special
                                                       : detail::HostSyntax::Opaque);
        if (!host) return host.error();
        set_host(std::move(*host));
        if (port_follows) {
          m_state = State::Port;
        } else {
          // m_p is at the authority's terminator; stepping back lets PathStart see it.
          --m_p;
          m_state = State::PathStart;
        }
        break;
      }

      case State::Port:
        if (is_ascii_digit(c)) {
          m_buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!m_buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : m_buffer) {
              // Checking after each digit stops at the first value above 65535, so the uint32 can
              // never exceed 655359.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return error(UrlError::Kind::InvalidPort);
            }
            auto fallback = default_port(m_url.m_scheme);
            if (fallback && *fallback == port) {
              m_url.m_port.reset();
            } else {
              m_url.m_port = static_cast<std::uint16_t>(port);
            }
            m_buffer.clear();
          }
          m_state = State::PathStart;
          --m_p;
        } else {
          // Any other byte, as in "h:8a", makes the port invalid.
          return error(UrlError::Kind::InvalidPort);
        }
        break;

      case State::File:
        set_scheme("file");
        // The host starts empty. A reference without a leading slash against a file base takes the
        // base's host, path and query.
        set_empty_host();
        if (c == '/' || c == '\\') {
          m_state = State::FileSlash;
        } else if (m_base != nullptr && m_base->m_scheme == "file") {
          copy_host_from_base();
          m_url.m_path = m_base->m_path;
          m_url.m_query = m_base->m_query;
          if (c == '?') {
            m_url.m_query = std::string();
            m_state = State::Query;
          } else if (c == '#') {
            m_url.m_fragment = std::string();
            m_state = State::Fragment;
          } else if (c != kEof) {
            m_url.m_query.reset();
            // A reference that starts with a drive letter replaces the base's whole path instead
            // of only its last segment.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              m_url.m_path.clear();
            }
            m_state = State::Path;
            --m_p;
          }
        } else {
          m_state = State::Path;
          --m_p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          m_state = State::FileHost;
        } else {
          if (m_base != nullptr && m_base->m_scheme == "file") {
            copy_host_from_base();
            if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->m_path.empty() &&
                is_normalized_windows_drive_letter(m_base->m_path[0])) {
              m_url.m_path.push_back(m_base->m_path[0]);
            }
          }
          m_state = State::Path;
          --m_p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --m_p;
          if (!m_override && is_windows_drive_letter(m_buffer)) {
            // The buffer is the first path segment, not a host.
            m_state = State::Path;
          } else if (m_buffer.empty()) {
            set_empty_host();
            m_state = State::PathStart;
          } else {
            auto host = detail::parse_host(m_buffer, detail::HostSyntax::Special);
            if (!host) return host.error();
            if (host->serialized == "localhost") {
              set_empty_host();
            } else {
              set_host(std::move(*host));
            }
            m_buffer.clear();
            m_state = State::PathStart;
          }
        } else {
          m_buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        // A special URL's path consumes one leading slash or backslash; other bytes are read again
        // as the path.
        if (special()) {
          m_state = State::Path;
          if (c != '/' && c != '\\') --m_p;
        } else if (!m_override && c == '?') {
          m_url.m_query = std::string();
          m_state = State::Query;
        } else if (!m_override && c == '#') {
          m_url.m_fragment = std::string();
          m_state = State::Fragment;
        } else if (c != kEof) {
          m_state = State::Path;
          if (c != '/') --m_p;
        } else if (m_override && m_url.m_host_kind == HostKind::None) {
          m_url.m_path.emplace_back();
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || (!m_override && (c == '?' || c == '#'))) {
          // ".." drops a segment. At the path's end it also adds an empty one, so "/a/.." becomes
          // "/". A "." in the middle of the path adds nothing, while a final "." leaves "/a/".
          if (is_double_dot_segment(m_buffer)) {
            shorten_path();
            if (!slash) m_url.m_path.emplace_back();
          } else if (is_single_dot_segment(m_buffer) && !slash) {
            m_url.m_path.emplace_back();
          } else if (!is_single_dot_segment(m_buffer)) {
            // Only a file path's first segment is normalised, so "C|" becomes "C:".
            if (m_url.m_scheme == "file" && m_url.m_path.empty() && is_windows_drive_letter(m_buffer)) {
              m_buffer[1] = ':';
            }
            // Capacity is reserved only before the first push, so the path is sized once.
            if (m_url.m_path.capacity() == 0) m_url.m_path.reserve(segments_from(m_p));
            m_url.m_path.push_back(std::move(m_buffer));
          }
          m_buffer.clear();
          if (c == '?') {
            m_url.m_query = std::string();
            m_state = State::Query;
          } else if (c == '#') {
            m_url.m_fragment = std::string();
            m_state = State::Fragment;
          }
        } else {
          // The rest of the segment at once.
          const auto end = segment_end(m_p);
          percent_encode_append(m_buffer, slice(m_p, end), EncodeSet::Path);
          m_p = end - 1;
        }
        break;
      }

      case State::OpaquePath: {
        auto& path = m_url.m_path.front();
        if (c == '?') {
          m_url.m_query = std::string();
          m_state = State::Query;
        } else if (c == '#') {
          m_url.m_fragment = std::string();
          m_state = State::Fragment;
        } else if (c == ' ') {
          // A blank right before the query or fragment is encoded, so that the
          // path keeps it when they are removed later.
          int next = at(m_p + 1);
          // Any other space is kept literally.
          path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          char ch = static_cast<char>(c);
          percent_encode_append(path, std::string_view(&ch, 1), EncodeSet::C0Control);
        }
        break;
      }

      case State::Query:
        if (c != kEof && (m_override || c != '#')) {
          // The query runs to the first "#", or to the end in override mode; special schemes use
          // their own encode set.
          const auto hash =
              m_override ? std::string_view::npos : m_input.find('#', static_cast<std::size_t>(m_p));
          const auto end = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
          percent_encode_append(*m_url.m_query, slice(m_p, end),
                                special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          m_p = end - 1;
        } else {
          if (c == '#') {
            m_url.m_fragment = std::string();
            m_state = State::Fragment;
          }
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          // The fragment always takes everything that is left.
          percent_encode_append(*m_url.m_fragment, slice(m_p, n), EncodeSet::Fragment);
          m_p = n - 1;
        }
        break;
    }
    // Reached after the pass at position n, which handled kEof.
    if (m_p >= n) break;
  }
  return {};
}

namespace {

// A port as decimal text, without formatting machinery.
std::string_view port_text(std::uint16_t port, std::array<char, 5>& buffer) {
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), port);
  (void)ec;  // five digits always fit
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

}  // namespace

// The 16 bytes of slack cover "//", ":", "@", the "/." guard and up to five port digits.
std::string Url::href(Password password) const {
  // Room for every part and its punctuation, so that the text is allocated once.
  std::size_t size = m_scheme.size() + m_username.size() + m_password.size() + m_host.size() + 16;
  for (const auto& segment : m_path) size += segment.size() + 1;
  if (m_query) size += m_query->size() + 1;
  if (m_fragment) size += m_fragment->size() + 1;
  std::string out;
  out.reserve(size);
  out += m_scheme;
  out += ':';
  if (m_host_kind != HostKind::None) {
    out += "//";
    // The password appears only with Keep and when it is non-empty. An empty user name with a
    // password writes ":pw@".
    const bool with_password = password == Password::Keep && !m_password.empty();
    if (!m_username.empty() || with_password) {
      out += m_username;
      if (with_password) {
        out += ':';
        out += m_password;
      }
      out += '@';
    }
    out += m_host;
    if (m_port) {
      std::array<char, 5> digits;
      out += ':';
      out += port_text(*m_port, digits);
    }
  }
  // A hostless path ["", "x"] is written as "/.//x".
  if (m_host_kind == HostKind::None && !m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
    // Without this, "//" at the path's start would read back as an authority.
    out += "/.";
  }
  Parser::serialize_path(*this, out);
  if (m_query) {
    out += '?';
    out += *m_query;
  }
  if (m_fragment) {
    out += '#';
    out += *m_fragment;
  }
  return out;
}

std::string Url::protocol() const { return m_scheme + ":"; }

// The port appears only when one is stored, which never happens for a scheme's default port.
std::string Url::host() const {
  if (m_host_kind == HostKind::None) return {};
  if (!m_port) return m_host;
  return fmt::format("{}:{}", m_host, *m_port);
}

std::string Url::hostname() const { return m_host_kind == HostKind::None ? std::string() : m_host; }

std::string Url::port() const { return m_port ? fmt::format("{}", *m_port) : std::string(); }

std::optional<std::uint16_t> Url::port_or_default() const {
  return m_port ? m_port : default_port(m_scheme);
}

std::string Url::pathname() const {
  std::string out;
  Parser::serialize_path(*this, out);
  return out;
}

// An empty query gives "", exactly as an absent one does.
std::string Url::search() const {
  return m_query && !m_query->empty() ? "?" + *m_query : std::string();
}

std::string Url::hash() const {
  return m_fragment && !m_fragment->empty() ? "#" + *m_fragment : std::string();
}

bool Url::is_special() const { return is_special_scheme(m_scheme); }

// A blob URL takes the origin of the URL in its path, and only for http or https. Other schemes,
// file among them, give "null".
std::string Url::origin() const {
  if (m_scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https")) return inner->origin();
    return "null";
  }
  if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" ||
      m_scheme == "ftp") {
    std::string out = m_scheme + "://" + m_host;
    if (m_port) out += fmt::format(":{}", *m_port);
    return out;
  }
  return "null";
}

// Does nothing for an opaque path. Otherwise the path is cleared and rebuilt from PathStart, with
// "?" and "#" read as path bytes.
void Url::set_pathname(std::string_view value) {
  if (m_opaque_path) return;
  m_path.clear();
  Parser::parse_into(*this, value, Parser::State::PathStart);
}

// An empty value removes the query, while "?" alone leaves an empty query that href still writes
// as "?".
void Url::set_search(std::string_view value) {
  if (value.empty()) {
    m_query.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  m_query = std::string();
  Parser::parse_into(*this, value, Parser::State::Query);
}

// Follows the same rules as set_search, for the fragment.
void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    m_fragment.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  m_fragment = std::string();
  Parser::parse_into(*this, value, Parser::State::Fragment);
}

Result<Url, UrlError> parse(std::string_view input) { return Parser::parse(input, nullptr); }

Result<Url, UrlError> parse(std::string_view input, const Url& base) {
  return Parser::parse(input, &base);
}

// The base text is parsed first, and its error is returned unchanged.
Result<Url, UrlError> parse(std::string_view input, std::string_view base) {
  auto parsed_base = Parser::parse(base, nullptr);
  if (!parsed_base) return parsed_base.error();
  return Parser::parse(input, &*parsed_base);
}

Result<std::string, UrlError> parse_host(std::string_view input) {
  auto host = detail::parse_host(input, detail::HostSyntax::Special);
  if (!host) return host.error();
  return std::move(host->serialized);
}

}  // namespace corvane::url
