// Prints the compiled-in page assets with their stored (brotli) and decoded sizes, so
// `make bench` shows what the page costs the executable.
#include <cstdio>

#include <fmt/format.h>

#include "context/compiled_in_assets.hpp"

int main() {
  const corvane::context::EmbeddedAssetSet assets = corvane::context::compiled_in_assets();
  std::size_t stored = 0;
  std::size_t decoded = 0;
  fmt::print("{:<40} {:>10} {:>10} {:>7}\n", "asset", "brotli", "decoded", "ratio");
  for (const auto& entry : assets.list_assets()) {
    const auto data = assets.find_asset(entry.key);
    const std::size_t full = data ? data->size() : 0;
    stored += entry.data.size();
    decoded += full;
    fmt::print("{:<40} {:>10} {:>10} {:>6.1f}%\n", entry.key, entry.data.size(), full,
               full ? 100.0 * static_cast<double>(entry.data.size()) / static_cast<double>(full) : 0.0);
  }
  fmt::print("{:<40} {:>10} {:>10} {:>6.1f}%\n", "total", stored, decoded,
             decoded ? 100.0 * static_cast<double>(stored) / static_cast<double>(decoded) : 0.0);
  return 0;
}
