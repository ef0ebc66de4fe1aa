/*
 * Turns a ConfigError into its one-line text, prefixing the detail for Io and Yaml.
 */
#include "base/config_error.hpp"

namespace corvane {

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::Io: return "io: " + detail;
    case Kind::Yaml: return "yaml: " + detail;
    case Kind::HomeNotFound: return "home directory not found";
  }
  return {};
}

}  // namespace corvane
