/*
 * Picks the edge agent's path by building an ordered list of candidates, walking it once, and
 * returning the chosen path, a found flag and the standard-error lines that describe the outcome.
 * Existence is checked before ownership, so a missing candidate can become the fallback while one
 * that exists but is refused is skipped entirely.
 */
#include "app/edge_binary.hpp"

#include <fmt/format.h>

#include "base/debug_log.hpp"
#include "base/outside_text.hpp"
#include "core/diagnostics.hpp"
#include "core/path_probe.hpp"
#include "os/files.hpp"

namespace corvane::app {

EdgeBinarySearch find_edge_binary(const std::optional<std::filesystem::path>& resource_dir,
                                  const std::filesystem::path& dev_app_dir) {
  std::vector<std::filesystem::path> candidates;
  // With no resource folder only the development candidate is tried, so the list has one entry
  // instead of three.
  if (resource_dir) {
    candidates.push_back(*resource_dir / "resources" / EDGE_BINARY_NAME);
    candidates.push_back(*resource_dir / EDGE_BINARY_NAME);
  }
  candidates.push_back(dev_app_dir / "resources" / EDGE_BINARY_NAME);

  EdgeBinarySearch search;
  // Without a hit, the first candidate that was not refused is taken; the supervisor
  // looks at it again before each start.
  std::optional<std::filesystem::path> fallback;
  for (const auto& candidate : candidates) {
    if (!path_exists(candidate)) {
      // Only the first missing candidate is kept; later missing ones never replace it.
      if (!fallback) fallback = candidate;
      continue;
    }
    // A program that another user could replace would run with this user's rights.
    if (auto reason = os::writable_by_others(candidate)) {
      append_debug_log("edge binary: refused {}: {}", outside_text(candidate.string()), outside_text(*reason));
      continue;
    }
    search.chosen = candidate;
    search.found = true;
    search.report.push_back(fmt::format("{}edge binary: {}", DIAGNOSTIC_PREFIX, candidate.string()));
    return search;
  }
  search.chosen = fallback.value_or(std::filesystem::path());
  search.report.push_back(fmt::format("{}edge binary NOT FOUND. Tried these paths in order:", DIAGNOSTIC_PREFIX));
  // Every candidate is listed, refused ones included, since the refusal reasons went only to the
  // debug log.
  for (const auto& candidate : candidates) search.report.push_back(fmt::format("  - {}", candidate.string()));
  search.report.push_back(fmt::format(
      "  hint: from the root of the source repository run `cmake --build build/dev --target {}`; it copies the "
      "development agent into resources/ as {}",
      DEV_AGENT_TARGET, EDGE_BINARY_NAME));
  return search;
}

}  // namespace corvane::app
