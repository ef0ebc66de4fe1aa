/*
 * Tests os::Child and ExitStatus against the fake agent. Each ChildTest spawn writes a fresh
 * script with the given environment lines into the test's temporary folder. The record file then
 * shows each start with its pid and arguments, and the waits run through run_task on the runtime's
 * executor.
 */
#include "os/process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fstream>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include "agent_fixture.hpp"
#include "os/os.hpp"
#include "runtime/runtime.hpp"
#include "test_support/run_task.hpp"

namespace corvane::os {
namespace {

using namespace corvane::testing;
namespace fs = std::filesystem;

TEST(ExitStatus, Texts) {
  struct Case {
    ExitStatus status;
    const char* text;
  };
  // Exit codes up to 0x7fffffff print in decimal and larger ones in hex. Signals add their name
  // and, when set, "(core dumped)". Only exit code 0 counts as success.
  const Case cases[] = {
      {{ExitStatus::Kind::Exited, 0, 0, false}, "exit code: 0"},
      {{ExitStatus::Kind::Exited, 1, 0, false}, "exit code: 1"},
      {{ExitStatus::Kind::Exited, 0x7fffffffu, 0, false}, "exit code: 2147483647"},
      {{ExitStatus::Kind::Exited, 0xC0000005u, 0, false}, "exit code: 0xc0000005"},
      {{ExitStatus::Kind::Exited, 0x80000000u, 0, false}, "exit code: 0x80000000"},
      {{ExitStatus::Kind::Signaled, 0, SIGKILL, false}, "signal: 9 (SIGKILL)"},
      {{ExitStatus::Kind::Signaled, 0, SIGSEGV, true}, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.text(), c.text);
  EXPECT_TRUE(cases[0].status.success());
  EXPECT_FALSE(cases[1].status.success());
}

class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = m_temp.path();
    m_record = m_dir / "starts";
  }
  // A null out means the child gets no output file.
  Result<Child, std::error_code> spawn(const std::string& env, std::span<const std::string> args,
                                       const OutputFile* out = nullptr) {
    return Child::spawn(runtime::executor(), write_agent_script(m_dir, m_record, env), args, out);
  }
  TempDir m_temp{"corvane-child"};
  fs::path m_dir, m_record;
};

TEST_F(ChildTest, PassesArgumentsExactlyAndReportsTheExit) {
  // Spaces, an empty string and shell characters must arrive byte for byte, which shows nothing
  // splits or expands them on the way.
  const std::array<std::string, 4> args{"-c", "/path with spaces/corvane-edge.yaml", "", "ünïcode;$(x)"};
  auto child = spawn("export CORVANE_FAKE_EDGE_EXIT_CODE=7", args);
  ASSERT_TRUE(child);
  auto end = run_task(child->wait());
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (ExitStatus{ExitStatus::Kind::Exited, 7, 0, false}));
  // Collected once, the same end is given again.
  EXPECT_EQ(run_task(child->wait()).value(), *end);
  ASSERT_EQ(read_starts(m_record).size(), 1u);
  EXPECT_EQ(read_starts(m_record)[0].args, std::vector<std::string>(args.begin(), args.end()));
}

TEST_F(ChildTest, MissingProgramIsAnErrorWithTheSystemsText) {
  auto child = Child::spawn(runtime::executor(), m_dir / "absent", {}, nullptr);
  ASSERT_FALSE(child);
  EXPECT_TRUE(is_not_found(child.error()));
  EXPECT_EQ(error_text(child.error()), "No such file or directory (os error 2)");
}

TEST_F(ChildTest, KillEndsAChildThatIgnoresSigtermAndACancelledWaitCanBeRepeated) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto child = spawn("export CORVANE_FAKE_EDGE_IGNORE_SIGTERM=1", {});
  ASSERT_TRUE(child);
  // The wait loses to the 50 ms timer and is cancelled. The agent ignores SIGTERM and is still
  // alive, and the same child is waited on again after the kill.
  const auto lost = run_task([](Child& c) -> runtime::Task<std::size_t> {
    co_return (co_await (c.wait() || runtime::sleep(50ms))).index();
  }(*child));
  EXPECT_EQ(lost, 1u);
  EXPECT_TRUE(process_is_alive(child->pid()));

  ASSERT_TRUE(child->start_kill());
  auto end = run_task(child->wait());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text(), "signal: 9 (SIGKILL)");
  // After reaping, a kill is refused rather than sent to a process id that may now belong to
  // someone else.
  EXPECT_FALSE(child->start_kill());  // reaped: never signals a reused id
}

TEST_F(ChildTest, DroppingARunningChildKillsIt) {
  int pid = 0;
  {
    auto child = spawn("", {});
    ASSERT_TRUE(child);
    pid = child->pid();
    // Waits until the agent has recorded its start, so the destructor meets a process that is
    // really running.
    ASSERT_TRUE(eventually([&] { return read_starts(m_record).size() == 1; }));
  }
  EXPECT_FALSE(process_is_alive(pid));
}

TEST_F(ChildTest, OutputGoesToTheFileAfterWhatWasThere) {
  const auto log = m_dir / "out.log";
  std::ofstream(log) << "kept\n";
  auto file = OutputFile::open_append(log);
  ASSERT_TRUE(file);
  auto child = spawn("export CORVANE_FAKE_EDGE_EXIT_CODE=0", {}, &*file);
  ASSERT_TRUE(child);
  ASSERT_TRUE(run_task(child->wait()));
  const auto text = read_file(log);
  // rfind at position 0 tests that the file still begins with what was there before.
  EXPECT_EQ(text.rfind("kept\n", 0), 0u);
  EXPECT_NE(text.find("fake-edge stdout pid="), std::string::npos);
  EXPECT_NE(text.find("fake-edge stderr pid="), std::string::npos);

  // No folder is created for the file, so a missing one fails the open.
  EXPECT_FALSE(OutputFile::open_append(m_dir / "missing-folder" / "x.log"));
}

TEST_F(ChildTest, TheFakeAgentDialsTheManagerOfItsConfigurationWithItsAccessKey) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system choose a free port, which is then written into the configuration.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto config = m_dir / "corvane-edge.yaml";
  std::ofstream(config) << "manager:\n  dial:\n    addrs:\n    - 127.0.0.1:" << acceptor.local_endpoint().port()
                        << "\n  auth:\n    access_key: '0042'\n    secret_key: s3cr3t\n";
  const std::array<std::string, 2> args{"-c", config.string()};
  auto child = spawn("export CORVANE_FAKE_EDGE_CONNECT=1", args);
  ASSERT_TRUE(child);
  asio::ip::tcp::socket peer(io);
  // Blocks until the agent dials; the first line it sends must be the access key.
  acceptor.accept(peer);
  asio::streambuf line;
  asio::read_until(peer, line, '\n');
  EXPECT_EQ(std::string(asio::buffers_begin(line.data()), asio::buffers_end(line.data())), "0042\n");
}

}  // namespace
}  // namespace corvane::os
