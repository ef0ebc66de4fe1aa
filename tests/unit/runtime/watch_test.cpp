#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "test_support/run_task.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::run_task;

enum class Wish { Running, Stopped };

// Whether `changed()` completes within a short time: a pending change completes
// at once, so the timer only wins when nothing is pending.
bool changes_promptly(Watch<Wish>::Receiver& rx) {
  return run_task([](Watch<Wish>::Receiver& r) -> Task<bool> {
    auto winner = co_await (r.changed() || sleep(30ms));
    co_return winner.index() == 0;
  }(rx));
}

TEST(Watch, EverySendCountsAsAChangeAndTheInitialValueIsSeen) {
  auto [tx, rx] = Watch<Wish>::create(Wish::Running);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(changes_promptly(rx));

  // Repeating the value in force is still a change.
  ASSERT_TRUE(tx.send(Wish::Running));
  EXPECT_EQ(rx.borrow(), Wish::Running);
  EXPECT_TRUE(rx.has_changed());  // borrow marked nothing seen
  EXPECT_TRUE(changes_promptly(rx));
  EXPECT_FALSE(changes_promptly(rx));

  // Several sends while nobody waits collapse into one pending change holding the latest.
  ASSERT_TRUE(tx.send(Wish::Stopped));
  ASSERT_TRUE(tx.send(Wish::Running));
  ASSERT_TRUE(tx.send(Wish::Stopped));
  EXPECT_TRUE(changes_promptly(rx));
  EXPECT_EQ(rx.borrow(), Wish::Stopped);
  EXPECT_FALSE(changes_promptly(rx));
}

TEST(Watch, CloneStartsWithTheSeenStateOfItsOrigin) {
  auto [tx, rx] = Watch<Wish>::create(Wish::Running);
  auto untouched = rx;
  EXPECT_FALSE(untouched.has_changed());

  ASSERT_TRUE(tx.send(Wish::Stopped));
  auto pending = rx;  // cloned while the change is unseen
  EXPECT_TRUE(changes_promptly(rx));
  EXPECT_TRUE(pending.has_changed());
  EXPECT_TRUE(changes_promptly(pending));
  EXPECT_TRUE(changes_promptly(untouched));

  auto seen = rx;  // cloned after the change was seen
  EXPECT_FALSE(seen.has_changed());
}

TEST(Watch, UntilChangedOnlyLooksSoALosingSelectUsesNothingUp) {
  auto [tx, rx] = Watch<Wish>::create(Wish::Running);
  ASSERT_TRUE(tx.send(Wish::Stopped));
  // Both sides of the select are ready; whichever wins, the change stays pending.
  for (int i = 0; i < 3; ++i) {
    run_task([](Watch<Wish>::Receiver& r) -> Task<void> {
      co_await (sleep(std::chrono::nanoseconds(0)) || r.until_changed());
    }(rx));
    EXPECT_TRUE(rx.has_changed());
  }
  rx.mark_seen();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(changes_promptly(rx));
}

TEST(Watch, ClosesWhenEverySenderIsGoneButDeliversAnUnseenChangeFirst) {
  auto [tx, rx] = Watch<Wish>::create(Wish::Running);
  std::optional<Watch<Wish>::Sender> second(tx);
  ASSERT_TRUE(second->send(Wish::Stopped));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(changes_promptly(rx));  // one sender is left: not closed
  second.reset();

  auto outcome = run_task(rx.changed());
  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().kind, RecvError::Kind::Closed);
  EXPECT_EQ(rx.borrow(), Wish::Stopped);
}

TEST(Watch, ClosingWakesAWaitingReceiver) {
  auto channel = Watch<Wish>::create(Wish::Running);
  auto rx = channel.receiver;
  std::thread closer([tx = std::move(channel.sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  auto outcome = run_task(rx.changed());
  closer.join();
  EXPECT_TRUE(outcome.has_error());
}

TEST(Watch, SendFailsOnlyWithoutReceiversAndGivesTheValueBack) {
  auto channel = Watch<Wish>::create(Wish::Running);
  auto tx = std::move(channel.sender);
  {
    auto rx = std::move(channel.receiver);
    auto extra = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 2u);
    EXPECT_TRUE(tx.send(Wish::Stopped));
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  auto failed = tx.send(Wish::Running);
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error(), Wish::Running);
  EXPECT_EQ(tx.borrow(), Wish::Stopped);
}

TEST(Watch, AssigningOverAHandleLetsItsChannelGo) {
  auto first = Watch<Wish>::create(Wish::Running);
  auto second = Watch<Wish>::create(Wish::Running);
  ASSERT_TRUE(second.sender.send(Wish::Stopped));
  first.receiver = second.receiver;  // a clone: one more receiver of the second channel
  EXPECT_EQ(first.sender.receiver_count(), 0u);
  EXPECT_EQ(second.sender.receiver_count(), 2u);
  EXPECT_TRUE(first.receiver.has_changed());
  EXPECT_EQ(first.receiver.borrow(), Wish::Stopped);

  first.receiver = std::move(second.receiver);
  EXPECT_EQ(second.sender.receiver_count(), 1u);

  // The last sender assigned over closes its channel.
  auto other_rx = first.sender.subscribe();
  first.sender = std::move(second.sender);
  ASSERT_TRUE(changes_promptly(other_rx));
  auto closed = run_task(other_rx.changed());
  ASSERT_TRUE(closed.has_error());
  EXPECT_EQ(closed.error().kind, RecvError::Kind::Closed);
  EXPECT_EQ(first.sender.receiver_count(), 1u);
}

TEST(Watch, ACancelledWaitLeavesTheReceiverUsable) {
  auto [tx, rx] = Watch<Wish>::create(Wish::Running);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(changes_promptly(rx));
  ASSERT_TRUE(tx.send(Wish::Stopped));
  EXPECT_TRUE(changes_promptly(rx));
}

TEST(Watch, ManySendingThreadsNeverLoseTheLastWakeUp) {
  constexpr int kSenders = 6;
  constexpr int kSends = 500;
  constexpr int kReceivers = 4;
  constexpr int kDone = -1;
  auto [tx, rx] = Watch<int>::create(0);

  // Each receiver checks that it sees every sender's values in increasing order
  // (the value is sender * kSends + i) and ends only on the final value.
  std::vector<std::future<bool>> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(executor()),
        [](Watch<int>::Receiver mine) -> Task<bool> {
          std::vector<int> last(kSenders, -1);
          for (;;) {
            auto outcome = co_await mine.changed();
            if (!outcome) co_return false;
            const int v = mine.borrow();
            if (v == kDone) co_return true;
            const int sender = v / kSends;
            if (v % kSends < last[sender]) co_return false;
            last[sender] = v % kSends;
          }
        }(rx),
        boost::asio::use_future));
  }

  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, sender = tx]() mutable {
      for (int i = 0; i < kSends; ++i) EXPECT_TRUE(sender.send(s * kSends + i));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(tx.send(kDone));
  for (auto& f : receivers) EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace corvane::runtime
