/*
 * Lets the context tests compare packed output with the source files. source_dir names the root
 * the tests read from, and files_under loads a whole tree into memory, keyed the way request paths
 * look. csp_sha256 builds the expected CSP hash tokens with OpenSSL rather than with the code
 * under test.
 */
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace corvane::context::testing {

const AssetTables& fixture_asset_tables();

inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("CORVANE_TEST_SOURCE_DIR");
  // An unset variable falls back to the working directory.
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(".");
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file under `dir`, keyed "/relative/path".
inline std::map<std::string, std::vector<std::uint8_t>> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      // generic_string uses forward slashes on every platform, so a file a/b.js becomes the key
      // "/a/b.js".
      out["/" + std::filesystem::relative(entry.path(), dir).generic_string()] = read_bytes(entry.path());
    }
  }
  return out;
}

// "'sha256-<base64>'", computed here independently of the packer.
inline std::string csp_sha256(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // 128 bytes hold the base64 of even the largest digest: 64 bytes give 88 characters plus the
  // terminator EVP_EncodeBlock writes. n counts only the characters.
  unsigned char encoded[128];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

}  // namespace corvane::context::testing
