#pragma once

// Helpers for driving the supervisor against the fake edge agent.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/tray_state.hpp"
#include "edge_supervisor/supervisor_handle.hpp"
#include "test_support/eventually.hpp"
#include "test_support/temp_env.hpp"

namespace corvane {
// Readable statuses in test failures.
void PrintTo(const TrayState& state, std::ostream* out);
}  // namespace corvane

namespace corvane::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes an executable script that sets `env_lines` (shell lines such as
// "export X=1") and then becomes the fake agent, recording its starts in
// `record`.
std::filesystem::path write_agent_script(const std::filesystem::path& dir, const std::filesystem::path& record,
                                         const std::string& env_lines);

struct AgentStart {
  int pid = 0;
  std::string cwd;
  std::string mark;
  std::vector<std::string> args;
};
std::vector<AgentStart> read_starts(const std::filesystem::path& record);

// The debug log of this test process (its log folder is set up by the suite).
std::filesystem::path debug_log_path();

// Collects every status a supervisor broadcasts, with the time it arrived.
class StatusRecorder {
 public:
  explicit StatusRecorder(edge::StatusReceiver receiver);

  struct Entry {
    TrayState state;
    Clock::time_point at;
  };
  std::vector<Entry> entries() const;
  std::vector<TrayState> states() const;
  // Waits until at least `count` statuses arrived.
  bool wait_count(std::size_t count, Clock::duration limit = 10s) const;

  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
  };

 private:
  std::shared_ptr<Shared> m_shared;
};

}  // namespace corvane::testing
