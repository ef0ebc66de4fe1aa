#pragma once

// Addresses as they leave the program: in a log line, on the standard error stream,
// or handed to the browser. A `user:password@` part never goes with them; the
// password stays with the REST client, which sends the address as given.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/text_error.hpp"
#include "url/url.hpp"

namespace corvane::url {

// `text` as a log line may carry it: unchanged when it parses without a password, the
// serialisation without its password when it parses with one; otherwise the text with whatever stands between a ":" and the last "@" of
// its authority ("//" up to the next "/", "?", "#" or "\") cut out. The result is
// still outside text: pass it through outside_text before it is written.
std::string shown_address(std::string_view text);

// The address to hand to the system's opener for `text`: only an http or https URL,
// taken as the parser serialises it (never the raw text) and without its password.
// The error says why an address is refused.
using BrowserAddressError = TextError<struct BrowserAddressTag>;
Result<std::string, BrowserAddressError> browser_address(std::string_view text);

}  // namespace corvane::url
