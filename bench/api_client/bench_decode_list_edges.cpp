// Decoding one list_edges reply of 100 edges (the page size the poller asks for).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api_client/api_client.hpp"

namespace {

std::string hundred_edges() {
  std::string body = R"({"code":0,"message":"","details":"","data":{"total":100,"edges":[)";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"id":"{}","name":"Corvane Desktop","description":"menubar GUI","status":1,"online":{},)"
        R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z","application_count":{}}})",
        1000 + i, i % 2, i % 5);
  }
  body += "]}}";
  return body;
}

// Builds the reply once, outside the timed loop, so each iteration measures only the decode.
void BM_DecodeListEdges100(benchmark::State& state) {
  const corvane::api::HttpReply reply{200, hundred_edges()};
  for (auto _ : state) {
    auto decoded = corvane::api::decode_list_edges_response(reply);
    // A failed decode or any edge count other than 100 marks the run failed, so a decoder that
    // returns early cannot report a fast time.
    if (!decoded || decoded->edges.size() != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetLabel("one reply per iteration");
}
BENCHMARK(BM_DecodeListEdges100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
