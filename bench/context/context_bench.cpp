/*
 * Times look-ups in the compiled-in asset set. One benchmark finds a script bundle and reports the
 * decoded bytes it returns per run; the other times a path absent from the set.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "context/compiled_in_assets.hpp"

namespace {

using namespace corvane::context;

// One look-up and decode of the script bundle, the largest asset.
void BM_FindBundle(benchmark::State& state) {
  const EmbeddedAssetSet assets = compiled_in_assets();
  std::string bundle;
  for (const AssetEntry& entry : assets.list_assets()) {
    // When several keys end in ".js", the last one listed wins; with none, the run is skipped
    // below.
    if (entry.key.ends_with(".js")) bundle = std::string(entry.key);
  }
  if (bundle.empty()) {
    state.SkipWithError("no script bundle compiled in");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto found = assets.find_asset(bundle);
    bytes += found ? found->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FindBundle);

void BM_FindMissingPath(benchmark::State& state) {
  const EmbeddedAssetSet assets = compiled_in_assets();
  for (auto _ : state) benchmark::DoNotOptimize(assets.find_asset("/no/such/file.png"));
}
BENCHMARK(BM_FindMissingPath);

}  // namespace

BENCHMARK_MAIN();
