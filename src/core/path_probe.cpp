/*
 * Asks for the path's status without throwing; any error counts as absent.
 */
#include "core/path_probe.hpp"

#include <system_error>

namespace corvane {

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace corvane
