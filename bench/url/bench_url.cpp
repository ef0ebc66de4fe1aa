// Parsing speed over the whole conformance input set, reported per URL.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "unit/url/wpt_data.hpp"
#include "url/url.hpp"

namespace {

using corvane::url::Url;

struct Inputs {
  std::vector<std::pair<std::string, std::optional<Url>>> cases;  // input and parsed base
};

const Inputs& inputs() {
  static const Inputs all = [] {
    Inputs result;
    for (const auto& c : corvane::url::testing::load_url_test_data("urltestdata.json")) {
      if (!c.is_object()) continue;
      std::optional<Url> base;
      if (!c.at("base").is_null()) {
        auto parsed = corvane::url::parse(c.at("base").get<std::string>());
        if (!parsed) continue;
        base = *parsed;
      }
      result.cases.emplace_back(c.at("input").get<std::string>(), std::move(base));
    }
    return result;
  }();
  return all;
}

void parse_all(benchmark::State& state) {
  const auto& cases = inputs().cases;
  for (auto _ : state) {
    for (const auto& [input, base] : cases) {
      auto url = base ? corvane::url::parse(input, *base) : corvane::url::parse(input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(cases.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}
BENCHMARK(parse_all);

void parse_and_serialise_typical(benchmark::State& state) {
  const std::string input = "https://Corvane.Example:8443/api/v1/edges?page=2&size=50#top";
  for (auto _ : state) {
    auto url = corvane::url::parse(input);
    benchmark::DoNotOptimize(url->href());
  }
}
BENCHMARK(parse_and_serialise_typical);

}  // namespace

BENCHMARK_MAIN();
