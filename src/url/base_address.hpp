#pragma once

// The service's address as the settings keep it, and paths joined onto it.

#include <string_view>

namespace corvane::url {

// `address` without any "/" at its end, so that a path beginning with "/" can be
// appended to it: "https://host/base//" gives "https://host/base".
std::string_view without_trailing_slashes(std::string_view address);

}  // namespace corvane::url
