/*
 * Exercises Broadcast<T>, a channel of fixed capacity with any number of senders and receivers.
 * create gives one sender and one receiver, subscribe adds receivers that see only values sent
 * afterwards, and each send returns how many receivers it reached or hands the value back. Tests
 * cover failed sends, assigning over handles, ordered delivery to every receiver, lag reports for
 * a receiver more than capacity behind, closing once the last sender is gone, waking a waiting
 * receiver, and concurrent senders. run_task is used to wait for a recv() from a plain test.
 */
#include "runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "test_support/run_task.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(Broadcast, SendWithoutReceiversFailsAndGivesTheValueBack) {
  auto channel = Broadcast<std::string>::create(16);
  auto tx = std::move(channel.sender);
  { auto dropped = std::move(channel.receiver); }
  // The block above destroys the only receiver, so the channel has none.
  EXPECT_EQ(tx.receiver_count(), 0u);
  // With no receivers the send is an error carrying the value itself, so the caller keeps it.
  auto failed = tx.send("Paused");
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error(), "Paused");

  // A later subscriber receives only what is sent after it subscribed.
  auto rx = tx.subscribe();
  auto reached = tx.send("Connecting");
  ASSERT_TRUE(reached);
  // The count reached is 1, the new subscriber.
  EXPECT_EQ(*reached, 1u);
  EXPECT_EQ(run_task(rx.recv()).value(), "Connecting");
}

TEST(Broadcast, AssigningOverAHandleLetsItsChannelGo) {
  auto first = Broadcast<int>::create(16);
  auto second = Broadcast<int>::create(16);
  // Assigning over first.receiver drops its subscription to the first channel, so that channel's
  // sender counts 0, while the second channel keeps its receiver under the new name.
  first.receiver = std::move(second.receiver);
  EXPECT_EQ(first.sender.receiver_count(), 0u);
  EXPECT_EQ(second.sender.receiver_count(), 1u);
  ASSERT_TRUE(second.sender.send(3));
  EXPECT_EQ(run_task(first.receiver.recv()).value(), 3);

  // The last sender assigned over closes its channel for the receivers left.
  auto other_rx = first.sender.subscribe();
  // first.sender was its channel's only sender, so assigning over it closes that channel, and
  // other_rx gets Closed from try_recv with nothing queued.
  first.sender = std::move(second.sender);
  auto closed = other_rx.try_recv();
  ASSERT_TRUE(closed.has_value());
  ASSERT_TRUE(closed->has_error());
  EXPECT_EQ(closed->error().kind, RecvError::Kind::Closed);
  EXPECT_EQ(first.sender.receiver_count(), 1u);
}

TEST(Broadcast, EveryReceiverGetsEveryValueInOrder) {
  auto channel = Broadcast<int>::create(16);
  auto& tx = channel.sender;
  auto second = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  // Both receivers count, so each send returns 2.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*tx.send(int{i}), 2u);
  for (auto* rx : {&channel.receiver, &second}) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(run_task(rx->recv()).value(), i);
    // Once all five values are taken, try_recv gives no value at all rather than an error, since
    // the sender is still alive.
    EXPECT_FALSE(rx->try_recv().has_value());
  }
}

TEST(Broadcast, AReceiverMoreThanCapacityBehindIsToldItLagged) {
  struct Case {
    int sent;
    std::uint64_t missed;  // 0: no lag
  };
  // With capacity 16, sending 15 or 16 keeps every value. Sending 17 drops the oldest, so the
  // receiver gets lagged(1) and then 2 to 17. Sending 40 drops 24 and leaves the last 16, 25 to
  // 40.
  for (const auto c : {Case{15, 0}, Case{16, 0}, Case{17, 1}, Case{40, 24}}) {
    SCOPED_TRACE(c.sent);
    auto [tx, rx] = Broadcast<int>::create(16);
    for (int i = 1; i <= c.sent; ++i) ASSERT_TRUE(tx.send(int{i}));
    int expected_first = 1;
    if (c.missed != 0) {
      auto lag = run_task(rx.recv());
      ASSERT_TRUE(lag.has_error());
      EXPECT_EQ(lag.error(), RecvError::lagged(c.missed));
      EXPECT_EQ(lag.error().text(), "channel lagged by " + std::to_string(c.missed));
      // Values are numbered from 1, so the first one kept is missed + 1.
      expected_first = static_cast<int>(c.missed) + 1;
    }
    // After the lag the receiver goes on with the oldest value still kept.
    for (int i = expected_first; i <= c.sent; ++i) EXPECT_EQ(run_task(rx.recv()).value(), i);
  }
}

TEST(Broadcast, ClosesAfterTheLastSenderOnceEverythingIsReceived) {
  auto channel = Broadcast<int>::create(4);
  auto rx = std::move(channel.receiver);
  {
    auto tx = std::move(channel.sender);
    // A copied sender counts on its own: the channel stays open while clone lives, even after tx
    // is moved out and dropped.
    auto clone = tx;
    ASSERT_TRUE(tx.send(1));
    { auto gone = std::move(tx); }
    ASSERT_TRUE(clone.send(2));
  }
  // Values queued before the close are still delivered, and Closed comes only after them.
  EXPECT_EQ(run_task(rx.recv()).value(), 1);
  EXPECT_EQ(run_task(rx.recv()).value(), 2);
  auto closed = run_task(rx.recv());
  ASSERT_TRUE(closed.has_error());
  EXPECT_EQ(closed.error().kind, RecvError::Kind::Closed);
}

TEST(Broadcast, AWaitingReceiverIsWokenByASendOrByTheClose) {
  auto channel = Broadcast<int>::create(16);
  auto rx = std::move(channel.receiver);
  // The first recv is woken by the send. The second is woken when the thread's callable, and with
  // it the only sender, is destroyed, which closes the channel.
  std::thread sender([tx = std::move(channel.sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(tx.send(9));
    std::this_thread::sleep_for(20ms);
  });
  EXPECT_EQ(run_task(rx.recv()).value(), 9);
  EXPECT_TRUE(run_task(rx.recv()).has_error());
  sender.join();
}

TEST(Broadcast, ManySendingThreadsReachEveryReceiverInPerSenderOrder) {
  constexpr int kSenders = 4;
  constexpr int kSends = 300;
  // The capacity holds every value, so no receiver can lag and each must count all 1200.
  auto channel = Broadcast<int>::create(kSenders * kSends);
  std::vector<std::future<int>> receivers;
  // A value s * kSends + i identifies its sender s. The task returns -2 if a sender's values
  // arrive out of order and -1 on any error other than Closed. Otherwise it returns the number
  // received once the channel closes.
  auto subscribe_task = [](Broadcast<int>::Receiver rx) -> Task<int> {
    std::vector<int> last(kSenders, -1);
    int received = 0;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) co_return v.error().kind == RecvError::Kind::Closed ? received : -1;
      const int sender = *v / kSends;
      if (*v % kSends <= last[sender]) co_return -2;
      last[sender] = *v % kSends;
      ++received;
    }
  };
  for (int r = 0; r < 3; ++r) {
    // Each receiver runs on its own strand and subscribes before any send, so all three see every
    // value.
    receivers.push_back(boost::asio::co_spawn(boost::asio::make_strand(executor()),
                                              subscribe_task(channel.sender.subscribe()),
                                              boost::asio::use_future));
  }
  { auto dropped = std::move(channel.receiver); }
  {
    // The original receiver was dropped just above, so each send must reach exactly 3.
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
      threads.emplace_back([s, tx = channel.sender]() mutable {
        for (int i = 0; i < kSends; ++i) EXPECT_EQ(*tx.send(s * kSends + i), 3u);
      });
    }
    for (auto& t : threads) t.join();
    // The sender copies died with their threads; moving out and dropping this last one closes the
    // channel and lets every receiver task finish.
    auto last_sender = std::move(channel.sender);
  }
  for (auto& f : receivers) EXPECT_EQ(f.get(), kSenders * kSends);
}

}  // namespace
}  // namespace corvane::runtime
