#pragma once

#include <nlohmann/json.hpp>

namespace corvane::shell {

// Values that cross the page bridge keep the order in which their keys were written,
// so a reply built field by field reaches the page in that order.
using Json = nlohmann::ordered_json;

// Compact JSON text; text that is not valid UTF-8 is replaced rather than thrown on.
std::string dump_json(const Json& value);

}  // namespace corvane::shell
