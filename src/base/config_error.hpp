#pragma once

#include <string>

namespace corvane {

// Failure of the configuration writer and of the folder look-ups.
struct ConfigError {
  enum class Kind { Io, Yaml, HomeNotFound };
  Kind kind;
  std::string detail;  // the underlying error text for Io and Yaml

  static ConfigError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static ConfigError yaml(std::string text) { return {Kind::Yaml, std::move(text)}; }
  static ConfigError home_not_found() { return {Kind::HomeNotFound, {}}; }

  // "io: {}", "yaml: {}", "home directory not found".
  std::string text() const;
};

}  // namespace corvane
