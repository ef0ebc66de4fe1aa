/*
 * Tests the supervisor handle and the back-off rule without an agent. idle_supervisor's supervisor
 * is never run, so each test calls emit_status, force_state, mark_online, mark_connecting, retire
 * and send_intent directly. It then checks the status cell, what subscribers receive, and the
 * debug log lines written since a size mark.
 */
#include "edge_supervisor/supervisor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agent_fixture.hpp"
#include "test_support/run_task.hpp"

namespace corvane::edge {
namespace {

using namespace corvane::testing;

EdgeSupervisor idle_supervisor() {
  // Every path is nonexistent and the intent is Stopped; the supervisor is never handed to
  // run_supervisor here.
  return create_supervisor("/nonexistent/agent", "/nonexistent/config.yaml", "/nonexistent/log", Intent::Stopped);
}

TEST(Backoff, DoublesToTheCapAndResetsOnlyAfterARunStrictlyLongerThanTheThreshold) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds backoff, run, next;
  };
  // The cases assume the default timing starts at 2s, caps at 30s and resets after runs longer
  // than 30s. So 16s doubles to 32s, which is capped to 30s, while a run of exactly 30s still
  // doubles 8s to 16s.
  const Case cases[] = {
      {2s, 0s, 4s},   {4s, 0s, 8s},   {8s, 0s, 16s}, {16s, 0s, 30s}, {30s, 0s, 30s},
      {8s, 30s, 16s},                                // exactly the threshold: not long
      {8s, 30s + nanoseconds(1), 2s},                // one nanosecond more resets
      {30s, 5min, 2s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_backoff(c.backoff, c.run, SupervisorTiming{}), c.next)
        << c.backoff.count() << " after a run of " << c.run.count();
  }
}

TEST(SupervisorHandle, OnlineAndConnectingMoveOnlyBetweenEachOther) {
  enum class Mark { Online, Connecting };
  struct Case {
    TrayState before;
    Mark mark;
    std::optional<TrayState> after;  // nullopt: unchanged and nothing sent
  };
  const Case cases[] = {
      {TrayState::connecting(), Mark::Online, TrayState::online()},
      {TrayState::paused(), Mark::Online, std::nullopt},
      {TrayState::error("x"), Mark::Online, std::nullopt},
      {TrayState::logged_out(), Mark::Online, std::nullopt},
      {TrayState::online(), Mark::Online, std::nullopt},
      {TrayState::online(), Mark::Connecting, TrayState::connecting()},
      {TrayState::connecting(), Mark::Connecting, std::nullopt},
      {TrayState::paused(), Mark::Connecting, std::nullopt},
      {TrayState::error("x"), Mark::Connecting, std::nullopt},
      {TrayState::logged_out(), Mark::Connecting, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt_tray_state(c.before) + (c.mark == Mark::Online ? " online" : " connecting"));
    auto supervisor = idle_supervisor();
    auto handle = supervisor.make_handle();
    // Logged-out is the starting status, so only the other states are emitted.
    if (c.before != TrayState::logged_out()) supervisor.emit_status(c.before);
    // Subscribed after the emit, so the receiver holds only what the mark sends.
    auto rx = handle.subscribe_status();
    if (c.mark == Mark::Online) {
      handle.mark_online();
    } else {
      handle.mark_connecting();
    }
    // Holds a value only if the mark broadcast something.
    auto sent = rx.try_recv();
    if (c.after) {
      EXPECT_EQ(handle.current_status(), *c.after);
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(sent->value(), *c.after);
    } else {
      EXPECT_EQ(handle.current_status(), c.before);
      EXPECT_FALSE(sent.has_value());
    }
  }
}

TEST(SupervisorHandle, EmitStatusUpdatesTheCellAndLogsHowManyReceivedIt) {
  auto supervisor = idle_supervisor();
  auto handle = supervisor.make_handle();
  EXPECT_EQ(handle.current_status(), TrayState::logged_out());

  // The log's size before the emit; substr(mark) then reads only what the emit wrote.
  auto mark = read_file(debug_log_path()).size();
  supervisor.emit_status(TrayState::error("boom \"quoted\""));
  EXPECT_EQ(handle.current_status(), TrayState::error("boom \"quoted\""));
  auto log = read_file(debug_log_path()).substr(mark);
  // The message's quotes appear escaped inside the logged Error text.
  EXPECT_NE(log.find("supervisor: emit Error(\"boom \\\"quoted\\\"\")\n"), std::string::npos) << log;
  // Zero receivers, because no one has subscribed yet.
  EXPECT_NE(log.find("supervisor: broadcast receivers=0\n"), std::string::npos) << log;

  auto first = handle.subscribe_status();
  auto second = handle.subscribe_status();
  mark = read_file(debug_log_path()).size();
  supervisor.emit_status(TrayState::connecting());
  log = read_file(debug_log_path()).substr(mark);
  EXPECT_NE(log.find("supervisor: broadcast receivers=2\n"), std::string::npos) << log;
  EXPECT_EQ(first.try_recv()->value(), TrayState::connecting());
}

TEST(SupervisorHandle, ForceStateReplacesAndBroadcastsWithOneLogLine) {
  auto supervisor = idle_supervisor();
  auto handle = supervisor.make_handle();
  auto rx = handle.subscribe_status();
  const auto mark = read_file(debug_log_path()).size();
  handle.force_state(TrayState::paused());
  EXPECT_EQ(handle.current_status(), TrayState::paused());
  EXPECT_EQ(rx.try_recv()->value(), TrayState::paused());
  EXPECT_EQ(read_file(debug_log_path()).substr(mark).find("handle.force_state Paused\n") != std::string::npos, true);
}

TEST(SupervisorHandle, RetirementIsSeenByEveryCopyAndWakesAWaiter) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto supervisor = idle_supervisor();
  auto handle = supervisor.make_handle();
  // A copy, so retirement must reach it through the state it shares with handle.
  auto poller_copy = handle;
  EXPECT_FALSE(poller_copy.is_retired());

  // Not retired: the wait loses against a short timer.
  EXPECT_EQ(run_task([](SupervisorHandle h) -> runtime::Task<std::size_t> {
              // The alternative's index tells which side finished first: 0 for the retirement
              // wait, 1 for the timer.
              co_return (co_await (h.wait_retired() || runtime::sleep(20ms))).index();
            }(poller_copy)),
            1u);

  // Retires the original handle from another thread 20 ms later. The 10 s timer must then lose,
  // which gives index 0.
  std::thread shell([handle]() mutable {
    std::this_thread::sleep_for(20ms);
    (void)handle.send_intent(Intent::Stopped);
    handle.retire();
  });
  EXPECT_EQ(run_task([](SupervisorHandle h) -> runtime::Task<std::size_t> {
              co_return (co_await (h.wait_retired() || runtime::sleep(10s))).index();
            }(poller_copy)),
            0u);
  shell.join();
  EXPECT_TRUE(poller_copy.is_retired());
}

TEST(SupervisorHandle, CopiesShareOneIntentChannelThatEverySendChanges) {
  auto supervisor = idle_supervisor();
  auto handle = supervisor.make_handle();
  auto rx = supervisor.intent_rx;
  EXPECT_FALSE(rx.has_changed());
  // Sending the value already in force still counts as a change.
  ASSERT_TRUE(handle.send_intent(Intent::Stopped));  // the value in force: still a change
  EXPECT_TRUE(rx.has_changed());
  auto copy = handle;
  ASSERT_TRUE(copy.send_intent(Intent::Running));
  EXPECT_EQ(rx.borrow(), Intent::Running);
}

}  // namespace
}  // namespace corvane::edge
