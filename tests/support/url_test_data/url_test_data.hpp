#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::url::testing {

// One file of the URL conformance data kept beside this loader.
inline nlohmann::json load_url_test_data(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(CORVANE_URL_TEST_DATA_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

}  // namespace corvane::url::testing
