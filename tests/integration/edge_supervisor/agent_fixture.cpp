/*
 * Implements the fixture: writing a shell script that exports the test's settings and then execs
 * the fake agent, parsing the tab-separated record of the agent's starts, and collecting a
 * supervisor's status broadcasts. StatusRecorder and its collecting coroutine share only the
 * Shared block. Each holds a shared_ptr to it, so the list outlives whichever goes first, and
 * wait_count sleeps on its condition variable until collect adds entries. A global test
 * environment sets the log folder and the mark before any test runs.
 */
#include "agent_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "os/os.hpp"
#include "os/process.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
// Lives in TrayState's namespace so gtest finds it by argument-dependent lookup.
void PrintTo(const TrayState& state, std::ostream* out) { *out << fmt_tray_state(state); }
}  // namespace corvane

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

// Wraps the text in single quotes, and each embedded quote closes the quoting, adds an escaped
// quote and reopens it. For example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

runtime::Task<void> collect(edge::StatusReceiver receiver, std::shared_ptr<StatusRecorder::Shared> shared) {
  for (;;) {
    auto next = co_await receiver.recv();
    if (!next) {
      // A lagged receiver skips what it missed and keeps reading; any other error ends the
      // coroutine.
      if (next.error().kind == runtime::RecvError::Kind::Lagged) continue;
      co_return;
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->entries.push_back({std::move(*next), Clock::now()});
    }
    // Notified after the lock is released, so woken waiters can take the lock at once.
    shared->changed.notify_all();
  }
}

}  // namespace

fs::path write_agent_script(const fs::path& dir, const fs::path& record, const std::string& env_lines) {
  const auto fake = os::get_env("CORVANE_FAKE_EDGE");
  // EXPECT rather than ASSERT, so a script is still written; without the variable it execs
  // /nonexistent.
  EXPECT_TRUE(fake.has_value()) << "CORVANE_FAKE_EDGE is not set";
  const auto script = dir / "agent.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "export CORVANE_FAKE_EDGE_RECORD=" << shell_quote(record.string()) << "\n"
                        << env_lines << "\n"
                        << "exec " << shell_quote(fake.value_or("/nonexistent")) << " \"$@\"\n";
  // The owner's execute bit makes the script runnable.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return script;
}

std::vector<AgentStart> read_starts(const fs::path& record) {
  std::vector<AgentStart> starts;
  std::ifstream in(record);
  std::string line;
  // Each line is pid, cwd, mark, then the arguments, separated by tabs. A line with fewer than
  // three fields is skipped, and a missing file gives an empty list.
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() < 3) continue;
    AgentStart start;
    start.pid = std::stoi(fields[0]);
    start.cwd = fields[1];
    start.mark = fields[2];
    start.args.assign(fields.begin() + 3, fields.end());
    starts.push_back(std::move(start));
  }
  return starts;
}

fs::path debug_log_path() {
  // XDG_STATE_HOME is set by SuiteEnvironment; value() throws if it is absent.
  return fs::path(os::get_env("XDG_STATE_HOME").value()) / "Corvane" / "logs" / "corvane-desktop-debug.log";
}

StatusRecorder::StatusRecorder(edge::StatusReceiver receiver) : m_shared(std::make_shared<Shared>()) {
  // Returns at once; collecting runs on the runtime.
  runtime::spawn(collect(std::move(receiver), m_shared));
}

std::vector<StatusRecorder::Entry> StatusRecorder::entries() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->entries;
}

std::vector<TrayState> StatusRecorder::states() const {
  std::vector<TrayState> out;
  for (auto& entry : entries()) out.push_back(entry.state);
  return out;
}

bool StatusRecorder::wait_count(std::size_t count, Clock::duration limit) const {
  std::unique_lock lock(m_shared->mutex);
  // The predicate is checked before waiting, so it returns true at once if enough statuses are
  // already there, and false if the limit passes first.
  return m_shared->changed.wait_for(lock, limit, [&] { return m_shared->entries.size() >= count; });
}

namespace {

// The whole process logs into one temporary log folder, set before any thread
// of the run-time exists; the agent inherits the mark to show that it gets the
// program's own environment.
class SuiteEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Creates the temporary folder that the setenv below points XDG_STATE_HOME at.
    m_state.emplace("corvane-supervisor-state");
    ::setenv("XDG_STATE_HOME", m_state->path().c_str(), 1);
    ::setenv("CORVANE_FAKE_EDGE_MARK", "inherited-mark", 1);
  }

 private:
  // Removed only when the environment itself goes at exit, after every thread that
  // could still write a log line there.
  std::optional<TempDir> m_state;
};

// Runs during static initialisation, so the environment is registered before gtest runs any test.
// gtest takes ownership of the pointer.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new SuiteEnvironment);

}  // namespace

}  // namespace corvane::testing
