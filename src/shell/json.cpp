/*
 * Serializes on one line, leaving non-ASCII UTF-8 unescaped.
 */
#include "shell/json.hpp"

namespace corvane::shell {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::shell
