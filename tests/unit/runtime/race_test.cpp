#include "runtime/race.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/event.hpp"
#include "runtime/one_shot.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

// How the calling task was started: by `spawn`-like code on a strand, or by a
// plain co_spawn on the pool, where nothing keeps its handlers apart.
enum class Start { Strand, BarePool };

const char* start_name(Start start) { return start == Start::Strand ? "strand" : "bare pool"; }

template <class T>
std::future<T> start_task(Start start, Task<T> task) {
  const asio::any_io_executor ex =
      start == Start::Strand ? asio::any_io_executor(asio::make_strand(executor())) : executor();
  return asio::co_spawn(ex, std::move(task), asio::use_future);
}

template <class T>
T run_started(Start start, Task<T> task) {
  return start_task(start, std::move(task)).get();
}

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

Task<NoDefault> value_now(int v) { co_return NoDefault(v); }

Task<int> value_after(std::chrono::milliseconds delay, int v) {
  co_await sleep(delay);
  co_return v;
}

Task<void> fail_after(std::chrono::milliseconds delay) {
  co_await sleep(delay);
  throw std::runtime_error("gone");
}

constexpr Start kStarts[] = {Start::Strand, Start::BarePool};

TEST(Race, GivesTheWinnersValueAtItsIndexCancelsTheLoserAndResumesOnTheCallersExecutor) {
  for (const Start start : kStarts) {
    SCOPED_TRACE(start_name(start));
    // The losers wait an hour: the race ending at all shows they were cancelled.
    const auto second = run_started(start, []() -> Task<std::pair<int, bool>> {
      const auto own = co_await asio::this_coro::executor;
      auto slow = sleep(1h);
      auto fast = value_now(7);
      auto winner = co_await race(std::move(slow), std::move(fast));
      const auto* strand = own.target<asio::strand<asio::any_io_executor>>();
      const bool back_home = strand == nullptr || strand->running_in_this_thread();
      co_return std::pair{winner.index() == 1 ? std::get<1>(winner).value : -1, back_home};
    }());
    EXPECT_EQ(second.first, 7);
    EXPECT_TRUE(second.second) << "the caller resumes on its own strand";

    const auto first = run_started(start, []() -> Task<std::size_t> {
      Event done;
      done.set();
      auto set = done.wait();
      auto slow = sleep(1h);
      auto winner = co_await race(std::move(set), std::move(slow));
      co_return winner.index();
    }());
    EXPECT_EQ(first, 0u);
  }
}

TEST(Race, AFailingBranchLeavesTheOtherToWinAndTwoFailuresThrow) {
  for (const Start start : kStarts) {
    SCOPED_TRACE(start_name(start));
    EXPECT_EQ(run_started(start, []() -> Task<int> {
                auto fails = fail_after(1ms);
                auto later = value_after(20ms, 3);
                auto winner = co_await race(std::move(fails), std::move(later));
                co_return winner.index() == 1 ? std::get<1>(winner) : -1;
              }()),
              3);
    EXPECT_ANY_THROW(run_started(start, []() -> Task<void> {
      auto one = fail_after(0ms);
      auto two = fail_after(1ms);
      (void)co_await race(std::move(one), std::move(two));
    }()));
  }
}

// Both sides complete at the same moment from other threads, so the winner's
// cancellation of the loser meets the loser's own completion. Unless the whole
// select runs on one strand, that cancellation can call a handler the loser has
// just destroyed (seen under the sanitizers as an invalid vptr or a
// use-after-free, and as a data race under ThreadSanitizer).
TEST(Race, BothSidesCompletingAtOnceNeverTouchTheLoserAfterItEnded) {
  struct Case {
    const char* name;
    Start start;
    bool nested;
  };
  const Case cases[] = {
      {"strand", Start::Strand, false},
      {"bare pool", Start::BarePool, false},
      {"nested on the bare pool", Start::BarePool, true},
  };
  constexpr int kRounds = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds; ++round) {
      auto [tx, rx] = OneShot<int>::create();
      Event first;
      Event third;
      auto waiter = [](OneShot<int>::Receiver& rx, Event first, Event third, bool nested) -> Task<int> {
        auto reply = rx.recv();
        auto set = first.wait();
        if (!nested) {
          auto winner = co_await race(std::move(reply), std::move(set));
          if (winner.index() == 0) co_return std::get<0>(winner).value() == 1 ? 0 : -1;
          co_return 1;
        }
        auto inner = race(std::move(reply), std::move(set));
        auto other = third.wait();
        // Like `||`, a race with a race on its left gives one flat variant.
        auto winner = co_await race(std::move(inner), std::move(other));
        if (winner.index() == 0) co_return std::get<0>(winner).value() == 1 ? 0 : -1;
        co_return static_cast<int>(winner.index());
      }(rx, first, third, c.nested);
      std::barrier go(c.nested ? 3 : 2);
      std::vector<std::jthread> firing;
      firing.emplace_back([&] {
        go.arrive_and_wait();
        first.set();
      });
      if (c.nested) {
        firing.emplace_back([&] {
          go.arrive_and_wait();
          third.set();
        });
      }
      auto done = start_task(c.start, std::move(waiter));
      go.arrive_and_wait();
      (void)tx.send(1);
      const int won = done.get();
      firing.clear();
      ASSERT_GE(won, 0) << "round " << round << ": the reply arrived damaged";
    }
  }
}

}  // namespace
}  // namespace corvane::runtime
