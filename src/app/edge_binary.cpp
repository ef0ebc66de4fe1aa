#include "app/edge_binary.hpp"

#include <fmt/format.h>

#include "core/diagnostics.hpp"
#include "core/path_probe.hpp"

namespace corvane::app {

EdgeBinarySearch find_edge_binary(const std::optional<std::filesystem::path>& resource_dir,
                                  const std::filesystem::path& dev_app_dir) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "resources" / EDGE_BINARY_NAME);
    candidates.push_back(*resource_dir / EDGE_BINARY_NAME);
  }
  candidates.push_back(dev_app_dir / "resources" / EDGE_BINARY_NAME);

  EdgeBinarySearch search;
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) {
      search.chosen = candidate;
      search.found = true;
      search.report.push_back(fmt::format("{}edge binary: {}", DIAGNOSTIC_PREFIX, candidate.string()));
      return search;
    }
  }
  search.chosen = candidates.front();
  search.report.push_back(fmt::format("{}edge binary NOT FOUND. Tried these paths in order:", DIAGNOSTIC_PREFIX));
  for (const auto& candidate : candidates) search.report.push_back(fmt::format("  - {}", candidate.string()));
  search.report.push_back(fmt::format(
      "  hint: from the root of the source repository run `cmake --build build/dev --target {}`; it copies the "
      "development agent into resources/ as {}",
      DEV_AGENT_TARGET, EDGE_BINARY_NAME));
  return search;
}

}  // namespace corvane::app
