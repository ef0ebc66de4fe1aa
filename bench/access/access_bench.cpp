#include <benchmark/benchmark.h>

#include "access/access_table.hpp"

namespace {

using namespace corvane::access;

const ResolvedAccessTable& table() {
  static const ResolvedAccessTable resolved = *resolve_access_table(builtin_access_manifests());
  return resolved;
}

// One judgement of a built-in command call, as the shell makes it for every call of the page.
void BM_JudgeAllowedCall(benchmark::State& state) {
  const CallSite site{"popup", "popup", PageKind::Local, "corvane://localhost/index.html"};
  for (auto _ : state) benchmark::DoNotOptimize(table().judge("plugin:window|set_size", site));
}
BENCHMARK(BM_JudgeAllowedCall);

void BM_JudgeRefusedCall(benchmark::State& state) {
  const CallSite site{"popup", "popup", PageKind::Local, "corvane://localhost/index.html"};
  for (auto _ : state) benchmark::DoNotOptimize(table().judge("plugin:window|close", site));
}
BENCHMARK(BM_JudgeRefusedCall);

}  // namespace

BENCHMARK_MAIN();
