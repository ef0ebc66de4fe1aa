#pragma once

// How this client names itself to the service: on the sign-in page and as the name
// of the edge it creates and later looks for. The two must agree, or a second
// sign-in would not find the edge the first one made.

#include <string_view>

namespace corvane {

inline constexpr std::string_view CLIENT_DISPLAY_NAME = "Corvane Desktop";

}  // namespace corvane
