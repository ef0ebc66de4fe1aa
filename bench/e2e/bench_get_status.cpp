// The status command as the page's call reaches it: the reply built from the settings,
// the credential store, the supervisor slot and state.json, and serialised to JSON.
// The folders are private to the run, so the debug-log line it writes goes nowhere real.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/status_reply.hpp"
#include "memory_credential_store/memory_credential_store.hpp"
#include "auth/token_store.hpp"
#include "test_support/temp_env.hpp"

namespace {

using namespace corvane;

constexpr const char* BASE_URL = "https://corvane.example";

enum class Login { SignedOut, SignedIn };

void run(benchmark::State& bench, Login login) {
  testing::TempHome home;
  std::filesystem::create_directories(home.log_dir());
  auth::MemoryCredentialStore store;
  if (login == Login::SignedIn && !auth::save_pat(store, BASE_URL, "pat_benchmark")) {
    bench.SkipWithError("the in-memory store refused the token");
    return;
  }
  app::AppServices services;
  services.credentials = &store;
  app::AppState state("corvane-edge.yaml", "corvane-edge.log",
                      app::ServerSettings{BASE_URL, "corvane.example:30012"}, services);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(shell::dump_json(app::status_reply_json(app::cmd_get_status(state))));
  }
}

void BM_GetStatusSignedOut(benchmark::State& bench) { run(bench, Login::SignedOut); }
void BM_GetStatusSignedIn(benchmark::State& bench) { run(bench, Login::SignedIn); }
BENCHMARK(BM_GetStatusSignedOut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetStatusSignedIn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
