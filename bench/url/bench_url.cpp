// Parsing speed over the whole conformance input set, reported per URL, and of one
// typical service address. scripts/bench-url.sh sets the text-base figures beside
// the same work done by Node's URL parser.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url_test_data/url_test_data.hpp"
#include "url/url.hpp"

namespace {

using corvane::url::Url;

struct Case {
  std::string input;
  std::string base_text;  // empty without a base
  std::optional<Url> base;
};

struct Inputs {
  std::vector<Case> cases;
};

const Inputs& inputs() {
  static const Inputs all = [] {
    Inputs result;
    for (const auto& c : corvane::url::testing::load_url_test_data("urltestdata.json")) {
      if (!c.is_object()) continue;
      Case one{c.at("input").get<std::string>(), {}, std::nullopt};
      if (!c.at("base").is_null()) {
        one.base_text = c.at("base").get<std::string>();
        auto parsed = corvane::url::parse(one.base_text);
        if (!parsed) continue;
        one.base = *parsed;
      }
      result.cases.push_back(std::move(one));
    }
    return result;
  }();
  return all;
}

void parse_all(benchmark::State& state) {
  const auto& cases = inputs().cases;
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = c.base ? corvane::url::parse(c.input, *c.base) : corvane::url::parse(c.input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(cases.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}
BENCHMARK(parse_all);

// The work a URL object does for each case: the base parsed from its text, the input
// against it, and the result serialised.
void parse_all_base_text_and_href(benchmark::State& state) {
  const auto& cases = inputs().cases;
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = c.base_text.empty() ? corvane::url::parse(c.input)
                                     : corvane::url::parse(c.input, std::string_view(c.base_text));
      if (url) benchmark::DoNotOptimize(url->href());
    }
  }
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(cases.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(parse_all_base_text_and_href);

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
