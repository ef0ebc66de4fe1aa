/*
 * Reads a named JSON file of URL test data into a parsed document, looking first under
 * CORVANE_TEST_SOURCE_DIR, else in a build-time or relative folder.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::url::testing {

// The URL conformance data kept next to these tests.
inline nlohmann::json load_url_test_data(const std::string& name) {
  const char* root = std::getenv("CORVANE_TEST_SOURCE_DIR");
#ifdef CORVANE_URL_TEST_DATA_DIR
  std::filesystem::path fallback = CORVANE_URL_TEST_DATA_DIR;
#else
  std::filesystem::path fallback = "tests/unit/url/data";
#endif
  // A set environment variable always wins over both fallbacks; the relative fallback depends on
  // the working directory.
  std::filesystem::path dir = root != nullptr ? std::filesystem::path(root) / "tests/unit/url/data" : fallback;
  std::ifstream in(dir / name, std::ios::binary);
  // An unopenable file throws rather than yielding empty JSON.
  if (!in) throw std::runtime_error("cannot open " + (dir / name).string());
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

}  // namespace corvane::url::testing
