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

namespace {

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1 && b == 0xE0) lo = 0xA0;
      if (k == 1 && b == 0xED) hi = 0x9F;
      if (k == 1 && b == 0xF0) lo = 0x90;
      if (k == 1 && b == 0xF4) hi = 0x8F;
      if (c < lo || c > hi) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\x1E');  // record separator between the two keys
  corvane::edge::EdgeConfig config;
  config.manager_addr = "corvane.example:30012";
  config.access_key = std::string(input.substr(0, split));
  config.secret_key = split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1));
  config.log_file = "/tmp/corvane-edge.log";

  auto text = corvane::edge::render_edge_config(config);
  const bool valid = is_valid_utf8(config.access_key) && is_valid_utf8(config.secret_key);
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
