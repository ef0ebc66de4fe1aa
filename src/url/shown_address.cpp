/*
 * Produces address text with any password removed. shown_address is for display: it reuses the
 * parser's serialisation when the text parses and otherwise cuts the credentials out by plain text
 * search. browser_address accepts only text that parses as an http or https URL, and returns the
 * parser's serialisation rather than the raw text.
 */
#include "url/shown_address.hpp"

#include <fmt/format.h>

namespace corvane::url {

std::string shown_address(std::string_view text) {
  if (auto parsed = parse(text)) {
    // Without a password the text is shown as the user gave it.
    return parsed->password().empty() ? std::string(text) : parsed->href(Url::Password::Omit);
  }
  std::string shown(text);
  const std::size_t slashes = shown.find("//");
  if (slashes == std::string::npos) return shown;
  const std::size_t start = slashes + 2;
  std::size_t end = shown.find_first_of("/?#\\", start);
  if (end == std::string::npos) end = shown.size();
  // Searches back from the last byte of the authority, so the last "@" before it wins. For
  // "x//u:p@h/p", start is 3, end is 8, at is 6 and colon is 4; erasing two bytes gives
  // "x//u@h/p", keeping the user name and the "@".
  const std::size_t at = shown.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return shown;
  const std::size_t colon = shown.find(':', start);
  if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
  return shown;
}

Result<std::string, BrowserAddressError> browser_address(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return BrowserAddressError::with(fmt::format("invalid address: {}", parsed.error().text()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return BrowserAddressError::with(fmt::format("not a web address: {}:", parsed->scheme()));
  }
  return parsed->href(Url::Password::Omit);
}

}  // namespace corvane::url
