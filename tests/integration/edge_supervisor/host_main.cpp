// Runs one supervisor with the given agent, configuration and log until killed,
// so a test can kill this process and see what becomes of the agent.

#include <chrono>
#include <thread>

#include "edge_supervisor/supervisor.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto supervisor = corvane::edge::create_supervisor(argv[1], argv[2], argv[3], corvane::Intent::Running);
  corvane::runtime::spawn(corvane::edge::run_supervisor(std::move(supervisor)));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
