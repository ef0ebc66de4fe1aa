/*
 * Runs the real supervisor loop against the fake agent and checks what it publishes, starts and
 * logs. start() subscribes a StatusRecorder before spawning run_supervisor, so the first status is
 * never missed. stop(), which TearDown also calls, sends Stopped and waits for the agent to end,
 * so no agent outlives the temporary folder. The tests read three things: the recorded statuses
 * with their arrival times, the agent's start record, and the process debug log from a size mark
 * on.
 */
#include "edge_supervisor/supervisor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include "agent_fixture.hpp"
#include "os/os.hpp"
#include "os/process.hpp"
#include "runtime/runtime.hpp"

namespace corvane::edge {
namespace {

namespace fs = std::filesystem;
using namespace corvane::testing;
using Kind = TrayState::Kind;

// Short durations so that the loop's real timing runs in milliseconds.
constexpr SupervisorTiming kFast{50ms, 400ms, 30s};

std::optional<os::Child> spawn_host(const std::string& program, std::span<const std::string> args) {
  // On failure the system's error text goes into the test report and nullopt is returned.
  auto child = os::Child::spawn(runtime::executor(), program, args, nullptr);
  EXPECT_TRUE(child) << (child ? "" : os::error_text(child.error()));
  if (!child) return std::nullopt;
  return std::move(*child);
}

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = m_temp.path();
    m_record = m_dir / "starts";
    m_config = m_dir / "corvane-edge.yaml";
    // A minimal configuration; the supervisor passes only its path to the agent.
    std::ofstream(m_config) << "log:\n  level: info\n";
    // Its logs folder does not exist yet, and the supervisor must create it.
    m_log = m_dir / "logs" / "corvane-edge-supervisor.log";
  }

  void TearDown() override { stop(); }

  fs::path agent(const std::string& env_lines) { return write_agent_script(m_dir, m_record, env_lines); }

  void start(const fs::path& binary, Intent initial, SupervisorTiming timing = kFast,
             std::uintmax_t log_rotate_bytes = LOG_ROTATE_BYTES) {
    auto supervisor = create_supervisor(binary, m_config, m_log, initial, timing);
    // Set before the handle is made, so the loop uses the given rotation size.
    supervisor.log_rotate_bytes = log_rotate_bytes;
    m_handle.emplace(supervisor.make_handle());
    // Subscribed before run_supervisor is spawned, so every status the loop publishes is recorded.
    m_statuses.emplace(m_handle->subscribe_status());
    runtime::spawn(run_supervisor(std::move(supervisor)));
  }

  // Leaves the loop paused with no agent, as sign-out and quit do.
  void stop() {
    // Does nothing without a handle, so TearDown after a test's own stop() does not stop twice.
    // The reset at the end lets the next start() emplace a new handle.
    if (!m_handle) return;
    ASSERT_TRUE(m_handle->send_intent(Intent::Stopped));
    const bool ended = m_handle->wait_agent_ended(10s);
    EXPECT_TRUE(ended) << describe();
    m_handle.reset();
  }

  std::vector<AgentStart> starts() const { return read_starts(m_record); }

  // Lists every recorded status, for failure messages.
  std::string describe() const {
    std::string out = "statuses:";
    for (const auto& state : m_statuses->states()) out += " " + fmt_tray_state(state);
    return out;
  }

  std::size_t count_of(Kind kind) const {
    const auto states = m_statuses->states();
    return static_cast<std::size_t>(
        std::count_if(states.begin(), states.end(), [kind](const TrayState& s) { return s.kind == kind; }));
  }

  // Times from each Error to the Connecting that follows it: the back-off waits.
  std::vector<Clock::duration> backoff_gaps() const {
    // An Error arms the measure and the next Connecting closes it. A later Error before any
    // Connecting restarts the measure. For example, Error at 0 ms and Connecting at 105 ms give
    // one gap of 105 ms.
    std::vector<Clock::duration> gaps;
    std::optional<Clock::time_point> error_at;
    for (const auto& entry : m_statuses->entries()) {
      if (entry.state.kind == Kind::Error) error_at = entry.at;
      if (entry.state.kind == Kind::Connecting && error_at) {
        gaps.push_back(entry.at - *error_at);
        error_at.reset();
      }
    }
    return gaps;
  }

  // The debug log's size now; debug_log_since(mark) returns only what came after.
  std::size_t debug_log_mark() const { return read_file(debug_log_path()).size(); }
  std::string debug_log_since(std::size_t mark) const { return read_file(debug_log_path()).substr(mark); }

  // First, so the folder outlives the supervisor and its agent.
  TempDir m_temp{"corvane-supervisor"};
  fs::path m_dir, m_record, m_config, m_log;
  std::optional<SupervisorHandle> m_handle;
  std::optional<StatusRecorder> m_statuses;
};

TEST_F(SupervisorTest, StoppedAtCreationPublishesPausedAndStartsTheAgentOnlyOnRunning) {
  start(agent(""), Intent::Stopped);
  ASSERT_TRUE(m_statuses->wait_count(1));
  // Gives the loop time to publish anything more while Stopped; nothing else may appear.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(m_statuses->states(), std::vector{TrayState::paused()});
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(m_handle->current_status(), TrayState::paused());

  ASSERT_TRUE(m_handle->send_intent(Intent::Running));
  ASSERT_TRUE(m_statuses->wait_count(2));
  EXPECT_EQ(m_statuses->states()[1], TrayState::connecting());
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));

  // Exactly "-c" and the configuration path, in the program's own folder and
  // environment.
  const auto first = starts()[0];
  EXPECT_EQ(first.args, (std::vector<std::string>{"-c", m_config.string()}));
  // The agent runs in the test process's own working folder.
  EXPECT_EQ(first.cwd, fs::current_path().string());
  EXPECT_EQ(first.mark, "inherited-mark");
}

TEST_F(SupervisorTest, EveryEndOfTheAgentIsAnErrorFollowedByARestart) {
  struct Case {
    const char* env;
    const char* text;
  };
  // Even exit code 0 ends as an Error with its text, followed by a fresh Connecting.
  for (const auto c : {Case{"export CORVANE_FAKE_EDGE_EXIT_CODE=0", "edge exited cleanly"},
                       Case{"export CORVANE_FAKE_EDGE_EXIT_CODE=1", "edge exited: exit code: 1"},
                       Case{"export CORVANE_FAKE_EDGE_EXIT_CODE=255", "edge exited: exit code: 255"},
                       Case{"export CORVANE_FAKE_EDGE_SIGNAL=9", "edge exited: signal: 9 (SIGKILL)"},
                       Case{"export CORVANE_FAKE_EDGE_SIGNAL=15", "edge exited: signal: 15 (SIGTERM)"}}) {
    SCOPED_TRACE(c.env);
    // Cleared so starts() counts only this case's agent.
    fs::remove(m_record);
    start(agent(c.env), Intent::Running);
    ASSERT_TRUE(m_statuses->wait_count(3));
    const auto states = m_statuses->states();
    EXPECT_EQ(states[0], TrayState::connecting());
    EXPECT_EQ(states[1], TrayState::error(c.text));
    EXPECT_EQ(states[2], TrayState::connecting());
    EXPECT_TRUE(eventually([&] { return starts().size() >= 2; }));
    // Resets the handle, so the next case can call start().
    stop();
  }
}

TEST_F(SupervisorTest, AnAgentThatCannotStartIsRetriedWithADoublingCappedDelay) {
  const auto missing = m_dir / "no-such-agent";
  const auto not_executable = m_dir / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  // The file starts like a script but has no execute bit, so the start fails with permission
  // denied.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    fs::path binary;
    std::string os_text;
  };
  for (const auto& c : {Case{not_executable, "Permission denied (os error 13)"},
                        Case{missing, "No such file or directory (os error 2)"}}) {
    SCOPED_TRACE(c.binary);
    start(c.binary, Intent::Running, SupervisorTiming{100ms, 800ms, 30s});
    ASSERT_TRUE(m_statuses->wait_count(2));
    EXPECT_EQ(m_statuses->states()[1],
              TrayState::error("spawn failed: " + c.os_text + "\npath: " + c.binary.string()));
    if (c.binary == missing) {
      // 100, 200, 400, 800, 800 ms: each wait at least its delay, and the cap holds
      // (an uncapped fifth wait would be 1600 ms).
      ASSERT_TRUE(m_statuses->wait_count(12, 20s));
      const auto gaps = backoff_gaps();
      ASSERT_GE(gaps.size(), 5u);
      const std::array<Clock::duration, 5> expected{100ms, 200ms, 400ms, 800ms, 800ms};
      // 5 ms below each delay allows for clock and timer slack.
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_GE(gaps[i], expected[i] - 5ms) << i;
      EXPECT_LT(gaps[4], 1600ms);
    }
    stop();
  }
}

TEST_F(SupervisorTest, ARunLongerThanTheThresholdResetsTheDelayAfterTheWaitInForce) {
  // Starts 0-2 and 4-5 fail at once; start 3 runs past the threshold.
  const auto binary = agent(
      "n=$(cat \"$CORVANE_FAKE_EDGE_RECORD\" 2>/dev/null | wc -l)\n"
      "export CORVANE_FAKE_EDGE_EXIT_CODE=1\n"
      "if [ \"$n\" -eq 3 ]; then export CORVANE_FAKE_EDGE_EXIT_AFTER_MS=1500; fi");
  start(binary, Intent::Running, SupervisorTiming{100ms, 1600ms, 1s});
  // Fourteen statuses contain seven Errors and at least six closed gaps.
  ASSERT_TRUE(m_statuses->wait_count(14, 30s));
  const auto gaps = backoff_gaps();
  ASSERT_GE(gaps.size(), 6u);
  // 100, 200, 400; after the long run still 800 (the delay reached); then reset.
  const std::array<Clock::duration, 6> expected{100ms, 200ms, 400ms, 800ms, 100ms, 200ms};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_GE(gaps[i], expected[i] - 5ms) << i;
  // A gap that doubled would be 1600 ms; being under 800 ms shows the delay was reset.
  EXPECT_LT(gaps[4], 800ms) << "the delay was not reset after the long run";
}

TEST_F(SupervisorTest, PauseAndResumeEndABackoffWaitAtOnce) {
  // A back-off far longer than the test: only an intent change can end it.
  start(agent("export CORVANE_FAKE_EDGE_EXIT_CODE=1"), Intent::Running, SupervisorTiming{60s, 120s, 30s});
  ASSERT_TRUE(m_statuses->wait_count(2));
  ASSERT_EQ(m_statuses->states()[1].kind, Kind::Error);

  ASSERT_TRUE(m_handle->send_intent(Intent::Stopped));
  ASSERT_TRUE(m_statuses->wait_count(3));
  EXPECT_EQ(m_statuses->states()[2], TrayState::paused());
  // Waits long enough to see that no new agent starts while Stopped.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(starts().size(), 1u);

  ASSERT_TRUE(m_handle->send_intent(Intent::Running));
  ASSERT_TRUE(m_statuses->wait_count(5));  // Connecting, then the agent's Error again
  EXPECT_EQ(m_statuses->states()[3], TrayState::connecting());
  EXPECT_EQ(m_statuses->states()[4].kind, Kind::Error);

  // Resume during the next back-off starts the agent without further delay.
  ASSERT_TRUE(m_handle->send_intent(Intent::Running));
  ASSERT_TRUE(m_statuses->wait_count(6));
  EXPECT_EQ(m_statuses->states()[5], TrayState::connecting());
  EXPECT_TRUE(eventually([&] { return starts().size() == 3; }));
}

TEST_F(SupervisorTest, ResumeWhileRunningKillsTheAgentAndStartsItAgainAtOnce) {
  start(agent(""), Intent::Running);
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const int first_pid = starts()[0].pid;
  const auto mark = debug_log_mark();

  // Running while already running restarts the agent. Two Connecting statuses with no Error
  // between show the kill was not reported as the agent's own end.
  ASSERT_TRUE(m_handle->send_intent(Intent::Running));
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
  EXPECT_TRUE(eventually([&] { return !os::process_is_alive(first_pid); }));
  EXPECT_EQ(m_statuses->states(), (std::vector{TrayState::connecting(), TrayState::connecting()}));
  const auto log = debug_log_since(mark);
  EXPECT_NE(log.find("supervisor: intent changed mid-run -> Running, killing child"), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: child killed: start_kill=true, wait_status=true"), std::string::npos) << log;
}

TEST_F(SupervisorTest, PauseWhileRunningKillsEvenAnAgentThatIgnoresSigterm) {
  start(agent("export CORVANE_FAKE_EDGE_IGNORE_SIGTERM=1"), Intent::Running);
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const int pid = starts()[0].pid;
  const auto mark = debug_log_mark();

  // What the pause command does: publish Paused itself, then send Stopped.
  m_handle->force_state(TrayState::paused());
  ASSERT_TRUE(m_handle->send_intent(Intent::Stopped));
  EXPECT_TRUE(m_handle->wait_agent_ended(QUIT_AGENT_WAIT));
  EXPECT_FALSE(os::process_is_alive(pid));
  ASSERT_TRUE(eventually([&] { return count_of(Kind::Paused) == 2; }));
  EXPECT_EQ(m_handle->current_status(), TrayState::paused());
  const auto log = debug_log_since(mark);
  EXPECT_NE(log.find("handle.force_state Paused"), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: intent changed mid-run -> Stopped, killing child"), std::string::npos) << log;
}

// The log is opened for appending: the earlier line stays first, and every start adds its stdout
// and stderr.
TEST_F(SupervisorTest, TheSupervisorLogCollectsBothStreamsAndIsNeverTruncated) {
  fs::create_directories(m_log.parent_path());
  std::ofstream(m_log) << "earlier line\n";
  start(agent("export CORVANE_FAKE_EDGE_EXIT_CODE=1"), Intent::Running);
  ASSERT_TRUE(eventually([&] { return starts().size() >= 2; }));
  stop();
  const auto log = read_file(m_log);
  EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << log;
  for (const auto& s : starts()) {
    EXPECT_NE(log.find("fake-edge stdout pid=" + std::to_string(s.pid)), std::string::npos) << log;
    EXPECT_NE(log.find("fake-edge stderr pid=" + std::to_string(s.pid)), std::string::npos) << log;
  }
}

TEST_F(SupervisorTest, AFullSupervisorLogIsMovedAsideAtAStartAndLogsArePrivate) {
  const std::string earlier = "earlier line\n" + std::string(200, '.') + "\n";
  fs::create_directories(m_log.parent_path());
  std::ofstream(m_log) << earlier;
  // An existing log's mode is left as it was; only the fresh log below must be private.
  fs::permissions(m_log, fs::perms(0644));
  std::ofstream(previous_log_path(m_log)) << "the oldest part, dropped\n";
  // A 100-byte limit, below the earlier content, so the log is moved aside at this start. Only one
  // previous log is kept, and it replaces the older one.
  start(agent(""), Intent::Running, kFast, 100);
  ASSERT_TRUE(eventually([&] { return read_file(m_log).find("fake-edge stderr") != std::string::npos; }));
  stop();
  EXPECT_EQ(read_file(previous_log_path(m_log)), earlier);
  EXPECT_EQ(read_file(m_log).find("earlier line"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_log.string() + ".2"));

  // A fresh log and its folders are the user's own.
  m_log = m_dir / "fresh" / "logs" / "corvane-edge-supervisor.log";
  start(agent(""), Intent::Running);
  ASSERT_TRUE(eventually([&] { return fs::exists(m_log); }));
  stop();
  // Masked with perms::all, so only the permission bits are compared.
  EXPECT_EQ(fs::status(m_log).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(m_log.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(m_dir / "fresh").permissions() & fs::perms::all, fs::perms(0700));
}

TEST_F(SupervisorTest, TheLogFolderIsCreatedAndAnUnopenableLogOnlyLosesTheOutput) {
  // Two missing folder levels, both created by the supervisor.
  m_log = m_dir / "deeper" / "still" / "corvane-edge-supervisor.log";
  start(agent(""), Intent::Running);
  ASSERT_TRUE(eventually([&] { return read_file(m_log).find("fake-edge stderr") != std::string::npos; }));
  stop();

  // A folder where the log should be: the agent runs all the same.
  fs::remove(m_record);
  // The log path is a folder, so the log cannot be opened. The agent still starts, and its only
  // status is Connecting, with no Error.
  m_log = m_dir / "log-is-a-folder";
  fs::create_directories(m_log);
  start(agent(""), Intent::Running);
  EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
  EXPECT_EQ(m_statuses->states(), std::vector{TrayState::connecting()});
}

TEST_F(SupervisorTest, ALogThatIsNoRegularFileOfOursNeitherStopsNorCatchesTheAgent) {
  const fs::path victim = m_dir / "victim";
  const fs::path elsewhere = m_dir / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;  // puts it where the log (m_log) or its folder should be
    std::function<void()> check;  // nothing reached what it leads to
  };
  const Case cases[] = {
      {"a link to another file",
       [&] {
         fs::create_directories(m_log.parent_path());
         std::ofstream(victim) << "kept\n";
         fs::create_symlink(victim, m_log);
       },
       [&] { EXPECT_EQ(read_file(victim), "kept\n"); }},
      {"a linked log folder",
       [&] {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms(0755));
         fs::create_directories(m_log.parent_path().parent_path());
         fs::create_directory_symlink(elsewhere, m_log.parent_path());
       },
       [&] {
         EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms(0755));
         EXPECT_TRUE(fs::is_empty(elsewhere));
       }},
      // Opening this one waited for a reader, so the agent never started.
      {"a pipe without a reader",
       [&] {
         fs::create_directories(m_log.parent_path());
         ASSERT_EQ(::mkfifo(m_log.c_str(), 0600), 0);
       },
       [] {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate folder per case, so one case's planted entry cannot affect the next.
    m_log = m_dir / ("case" + std::to_string(++n)) / "logs" / "corvane-edge-supervisor.log";
    fs::remove(m_record);
    // Planted before the start, so the supervisor meets it when it opens the log.
    c.plant();
    const auto mark = debug_log_mark();
    start(agent(""), Intent::Running);
    EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
    stop();
    // Each case's check confirms nothing reached what the planted entry leads to.
    c.check();
    const auto log = debug_log_since(mark);
    // The debug log names the path and says the output is dropped, while the agent itself still
    // ran.
    EXPECT_NE(log.find("supervisor: log " + m_log.string() + " cannot be used ("), std::string::npos) << log;
    EXPECT_NE(log.find("); the agent's output is discarded"), std::string::npos) << log;
  }
}

// With no agent at start the supervisor keeps trying its path; a program put there
// later runs only when no other user could have put it there.
TEST_F(SupervisorTest, AProgramPlacedAfterTheStartRunsOnlyWhenNoOtherUserCouldHavePlacedIt) {
  struct Case {
    const char* what;
    fs::perms folder_mode;
    std::function<void(const fs::path& program)> after_writing;
    std::string refusal;  // the debug log's reason; empty when the program is started
  };
  const auto nothing = [](const fs::path&) {};
  int n = 0;
  // Uses n by reference, so it yields the current case's folder after ++n.
  const auto folder_of_case = [&] { return m_dir / ("case" + std::to_string(n)); };
  const Case cases[] = {
      {"a folder every user can write", fs::perms(0777), nothing, " can be written by every user"},
      {"another user's program in a sticky folder", fs::perms(01777),
       [](const fs::path& program) { ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0); },
       " belongs to another user (uid 65534)"},
      {"a program its group can write", fs::perms(0755),
       [](const fs::path& program) { fs::permissions(program, fs::perms(0775)); }, " can be written by its group"},
      {"the user's own program in a private folder", fs::perms(0755), nothing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    const fs::path folder = folder_of_case();
    fs::create_directories(folder);
    fs::permissions(folder, c.folder_mode);
    const fs::path program = folder / "agent.sh";
    fs::remove(m_record);
    // 20 ms and 40 ms delays make the retries come quickly. Until the program is written, each
    // attempt fails with no such file.
    start(program, Intent::Running, SupervisorTiming{20ms, 40ms, 30s});
    ASSERT_TRUE(m_statuses->wait_count(2));
    EXPECT_EQ(m_statuses->states()[1],
              TrayState::error("spawn failed: No such file or directory (os error 2)\npath: " + program.string()));

    const auto mark = debug_log_mark();
    // The script is written at exactly the path the supervisor keeps trying.
    ASSERT_EQ(write_agent_script(folder, m_record, ""), program);
    c.after_writing(program);
    // An empty refusal marks the permitted case: the program must start, and the loop goes on to
    // the next case.
    if (c.refusal.empty()) {
      EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
      stop();
      continue;
    }
    // Three more attempts, at least two of them wholly after the program was put there.
    const std::size_t seen = m_statuses->states().size();
    ASSERT_TRUE(m_statuses->wait_count(seen + 6));
    EXPECT_TRUE(starts().empty()) << "the planted program ran";
    const auto states = m_statuses->states();
    // The latest Error must be the refusal, not the earlier no-such-file one.
    const auto last_error = std::find_if(states.rbegin(), states.rend(),
                                         [](const TrayState& s) { return s.kind == Kind::Error; });
    ASSERT_NE(last_error, states.rend());
    EXPECT_EQ(*last_error, TrayState::error("spawn failed: another user can change the program or a folder above "
                                            "it\npath: " +
                                            program.string()));
    const auto log = debug_log_since(mark);
    EXPECT_NE(log.find("supervisor: refused " + program.string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
    stop();
  }
}

TEST_F(SupervisorTest, TheAgentDiesWithAKilledClient) {
  // The path to the host program, which runs a supervisor in its own process with the given
  // arguments.
  const auto host = os::get_env("CORVANE_SUPERVISOR_HOST");
  ASSERT_TRUE(host);
  const std::array<std::string, 3> args{agent("").string(), m_config.string(), m_log.string()};
  auto client = spawn_host(*host, args);
  ASSERT_TRUE(client);
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const int agent_pid = starts()[0].pid;
  ASSERT_TRUE(os::process_is_alive(agent_pid));

  // Destroying the Child kills the host, as DroppingARunningChildKillsIt shows. The agent must
  // then end on its own, within 10 s.
  client.reset();  // kills the client process, as a crash would end it
  EXPECT_TRUE(eventually([&] { return !os::process_is_alive(agent_pid); }, 10s));
}

}  // namespace
}  // namespace corvane::edge
