/*
 * Builds the popup window's settings by overriding a few shell defaults, and parses semantic
 * versions of the form major.minor.patch[-pre][+build]. parse_semver first takes off the build
 * part at the first "+", then the pre-release at the first "-" of what remains, and then requires
 * three dot-separated numbers. Any failure returns one SemVerError that holds the whole input
 * text.
 */
#include "context/app_config.hpp"

#include <fmt/format.h>

#include <charconv>

#include "access/call_site.hpp"

namespace corvane::context {

WindowConfig popup_window_config() {
  WindowConfig window;
  window.label = std::string(access::POPUP_WINDOW_LABEL);
  window.title = "Corvane";
  window.url = WindowUrl{WindowUrl::Kind::App, "index.html"};
  window.width = 320;
  window.height = 300;
  // Created hidden: the setup hook places the popup before it is first shown.
  window.visible = false;
  // Only the page's rounded panel is seen; the window has no frame of its own.
  window.transparent = true;
  window.decorations = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  window.shadow = false;
  return window;
}

std::string SemVerError::text() const { return fmt::format("invalid semantic version \"{}\"", input); }

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // Rejects empty text and leading zeros such as "01" but accepts "0". from_chars fails on values
  // above 64 bits, and the end check rejects trailing characters, as in "1a".
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release part without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // Using `<=` lets a part after a final dot still be checked: for "1." the second pass takes an
  // empty part at index 2 and rejects it. For "1.2" start becomes 4 after the last part, which
  // ends the loop.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
      numeric = numeric && digit;
    }
    // Only all-digit pre-release parts are held to this rule, so "01" is rejected while "01a"
    // passes. Build parts are checked with false and may keep leading zeros.
    if (numeric_without_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Result<SemVer, SemVerError> parse_semver(std::string_view text) {
  const SemVerError error{std::string(text)};
  SemVer version;
  std::string_view rest = text;
  // The "+" is split off first because build identifiers may contain "-". In "1.0.0+a-b" the build
  // is "a-b", and no pre-release is found.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return error;
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return error;
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return error;
  if (!parse_number(rest.substr(0, dot1), version.major) ||
      !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), version.minor) ||
      !parse_number(rest.substr(dot2 + 1), version.patch)) {
    return error;
  }
  return version;
}

}  // namespace corvane::context
