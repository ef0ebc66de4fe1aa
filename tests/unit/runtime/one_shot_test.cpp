/*
 * Tests OneShot<T>, a channel carrying at most one value from one sender to one receiver. create
 * returns the pair, and the sender's send either succeeds or returns the value as its error. The
 * receiver waits with recv, recv_for or recv_until, or polls with try_recv. A wait ends with the
 * value, with Closed when the sender is gone without a value or the value was already taken, or
 * with TimedOut when a deadline passes first. The later tests repeat sends against deadlines
 * across threads, checking each round ends in exactly one outcome.
 */
#include "runtime/one_shot.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "test_support/run_task.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(OneShot, DeliversAValueSentFromAnotherThread) {
  auto [tx, rx] = OneShot<std::string>::create();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send("token"));
  });
  // The 10 s limit only guards against a hang; the value arrives after about 10 ms.
  auto outcome = run_task(rx.recv_for(10s));
  sender.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "token");
  // The value is handed over once.
  EXPECT_EQ(rx.try_recv().value().error().kind, RecvError::Kind::Closed);
}

TEST(OneShot, OutcomesOfAWait) {
  enum class Sender { SendsFirst, DroppedWithoutValue, Silent };
  struct Case {
    Sender sender;
    bool with_deadline;
    RecvError::Kind kind;  // ignored when a value is expected
    bool value;
  };
  // A value sent before the wait is delivered with or without a deadline, and a sender dropped
  // without a value gives Closed either way. Only a silent sender with a deadline is tried, since
  // without one the wait would not end.
  for (const auto c : {Case{Sender::SendsFirst, false, {}, true},
                       Case{Sender::SendsFirst, true, {}, true},
                       Case{Sender::DroppedWithoutValue, false, RecvError::Kind::Closed, false},
                       Case{Sender::DroppedWithoutValue, true, RecvError::Kind::Closed, false},
                       Case{Sender::Silent, true, RecvError::Kind::TimedOut, false}}) {
    // The trace number is sender * 2 + with_deadline: the silent case with a deadline shows 5.
    SCOPED_TRACE(static_cast<int>(c.sender) * 2 + c.with_deadline);
    auto channel = OneShot<int>::create();
    // Held in an optional so reset() can drop the sender mid-case, while the Silent case keeps it
    // alive until the iteration ends.
    std::optional<OneShot<int>::Sender> tx(std::move(channel.sender));
    if (c.sender == Sender::SendsFirst) {
      ASSERT_TRUE(tx->send(5));
    }
    if (c.sender == Sender::DroppedWithoutValue) tx.reset();
    auto outcome = run_task(c.with_deadline ? channel.receiver.recv_for(20ms) : channel.receiver.recv());
    if (c.value) {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(*outcome, 5);
    } else {
      ASSERT_TRUE(outcome.has_error());
      EXPECT_EQ(outcome.error().kind, c.kind);
    }
  }
}

TEST(OneShot, DroppingTheSenderWakesAWaitingReceiver) {
  auto [tx, rx] = OneShot<int>::create();
  // Destroying the moved-in sender must wake the pending wait with Closed, long before its 10 s
  // limit.
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    auto gone = std::move(tx);
  });
  auto outcome = run_task(rx.recv_for(10s));
  dropper.join();
  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().kind, RecvError::Kind::Closed);
}

TEST(OneShot, SendFailsWhenTheReceiverIsGoneOrTheValueWasSent) {
  auto channel = OneShot<std::string>::create();
  auto tx = std::move(channel.sender);
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(channel.receiver); }
  // With the receiver destroyed the sender reports closed, and a send returns the value as its
  // error.
  EXPECT_TRUE(tx.is_closed());
  auto failed = tx.send("late");
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error(), "late");

  auto [tx2, rx2] = OneShot<int>::create();
  EXPECT_TRUE(tx2.send(1));
  // A second send fails even though the receiver still exists, and only the first value is
  // received.
  EXPECT_TRUE(tx2.send(2).has_error());
  EXPECT_EQ(run_task(rx2.recv()).value(), 1);
}

TEST(OneShot, AssigningOverAHandleLetsItsChannelGo) {
  auto first = OneShot<int>::create();
  auto second = OneShot<int>::create();
  // first's old sender was its only one, so first.receiver finds its channel closed.
  first.sender = std::move(second.sender);
  auto outcome = first.receiver.try_recv();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_error());
  EXPECT_EQ(outcome->error().kind, RecvError::Kind::Closed);

  // The sender taken over still reaches its own receiver.
  EXPECT_TRUE(first.sender.send(7));
  EXPECT_EQ(run_task(second.receiver.recv()).value(), 7);

  auto third = OneShot<int>::create();
  auto fourth = OneShot<int>::create();
  // Assigning over a receiver likewise closes the channel for its old sender.
  third.receiver = std::move(fourth.receiver);
  EXPECT_TRUE(third.sender.is_closed());
  EXPECT_FALSE(fourth.sender.is_closed());
}

TEST(OneShot, RacingSendersAndDeadlinesFromManyThreads) {
  // Each exchange ends in exactly one of: value received, or timed out with the
  // value then bounced or left unread. Nothing hangs, nothing is received twice.
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = OneShot<int>::create();
    std::thread sender([tx = std::move(tx), round]() mutable { (void)tx.send(int{round}); });
    // round % 7 * 50 steps the limit through 0, 50, ... 300 microseconds, so both outcomes occur
    // over the rounds.
    auto outcome = run_task(rx.recv_for(std::chrono::microseconds(round % 7 * 50)));
    sender.join();
    if (outcome) {
      EXPECT_EQ(*outcome, round);
    } else {
      EXPECT_EQ(outcome.error().kind, RecvError::Kind::TimedOut);
    }
  }
}

// A wait started on the bare pool, not on a strand, whose deadline has passed
// just as the value arrives from another thread: the deadline's side and the
// value's side complete together, and the loser must be cancelled safely.
TEST(OneShot, DeadlineAndValueTogetherInATaskWithoutAStrand) {
  for (int round = 0; round < 2000; ++round) {
    auto [tx, rx] = OneShot<int>::create();
    // The barrier releases the sender just as the main thread, right after starting the wait,
    // reaches it, so the send lands on top of a deadline that has already passed.
    std::barrier go(2);
    std::thread sender([&go, tx = std::move(tx), round]() mutable {
      go.arrive_and_wait();
      (void)tx.send(int{round});
    });
    // Started with co_spawn on executor() and no strand, so the deadline's side and the value's
    // side can complete on different threads.
    auto done = boost::asio::co_spawn(executor(), rx.recv_until(std::chrono::steady_clock::now()), boost::asio::use_future);
    go.arrive_and_wait();
    auto outcome = done.get();
    sender.join();
    if (outcome) {
      ASSERT_EQ(*outcome, round);
    } else {
      ASSERT_EQ(outcome.error().kind, RecvError::Kind::TimedOut);
    }
  }
}

}  // namespace
}  // namespace corvane::runtime
