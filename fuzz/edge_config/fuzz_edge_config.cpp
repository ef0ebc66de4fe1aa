// Arbitrary access and secret keys through the configuration writer and back
// through an independent YAML reader must come out unchanged; the writer may
// refuse only text that is not UTF-8.

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "edge_supervisor/edge_config.hpp"
#include "core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\x1E');  // record separator between the two keys
  corvane::edge::EdgeConfig config;
  config.manager_addr = "corvane.example:30012";
  config.access_key = std::string(input.substr(0, split));
  config.secret_key = split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1));
  config.log_file = "/tmp/corvane-edge.log";

  auto text = corvane::edge::render_edge_config(config);
  const bool valid =
      corvane::is_valid_utf8(config.access_key) && corvane::is_valid_utf8(config.secret_key);
  if (!text) {
    if (valid) std::abort();
    return 0;
  }
  if (!valid) std::abort();
  try {
    YAML::Node doc = YAML::Load(*text);
    if (doc["manager"]["auth"]["access_key"].as<std::string>() != config.access_key) std::abort();
    if (doc["manager"]["auth"]["secret_key"].as<std::string>() != config.secret_key) std::abort();
    if (doc["log"]["maxrolls"].as<int>() != 10) std::abort();
  } catch (const YAML::Exception&) {
    std::abort();
  }
  return 0;
}
