/*
 * Tests the coroutine runtime helpers through run_task, which drives one Task to completion from
 * the test thread and returns its result. blocking runs a callable on another thread and resumes
 * the task on its own strand. spawn starts a task without waiting for it and writes an escaping
 * exception to stderr. sleep is a timer that can race other awaitables in an awaitable-operators
 * select. The spawn tests then call run_task so the spawned tasks get time to run before the test
 * checks their effects.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "test_support/run_task.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::run_task;

// Has no default constructor, so returning it from blocking shows the result is passed through
// without a default-constructed slot.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(Blocking, RunsOffTheTaskPoolAndResumesOnTheTasksExecutor) {
  auto outcome = run_task([]() -> Task<std::pair<bool, bool>> {
    const auto task_thread = std::this_thread::get_id();
    auto ex = co_await asio::this_coro::executor;
    const auto worker = co_await blocking([] { return std::this_thread::get_id(); });
    // target returns null unless the task's executor really is a strand of any_io_executor, so a
    // different executor makes back_on_strand false rather than crashing.
    const auto* strand = ex.target<asio::strand<asio::any_io_executor>>();
    // running_in_this_thread is true only if the code after the co_await runs inside the task's
    // strand and not on the worker thread.
    const bool back_on_strand = strand != nullptr && strand->running_in_this_thread();
    co_return std::pair{worker != task_thread, back_on_strand};
  }());
  EXPECT_TRUE(outcome.first);
  EXPECT_TRUE(outcome.second);
}

TEST(Blocking, PassesResultsAndExceptions) {
  EXPECT_EQ(42, run_task([]() -> Task<int> {
              auto v = co_await blocking([] { return NoDefault(42); });
              co_return v.value;
            }()));
  EXPECT_EQ(7, run_task([]() -> Task<int> {
              // A move-only result: this compiles and passes only if blocking moves the value out
              // instead of copying it.
              auto p = co_await blocking([] { return std::make_unique<int>(7); });
              co_return *p;
            }()));
  // The exception thrown on the worker thread is raised again in the awaiting task and then out of
  // run_task.
  EXPECT_THROW(run_task([]() -> Task<void> {
                 co_await blocking([] { throw std::runtime_error("disk gone"); });
               }()),
               std::runtime_error);
}

TEST(Blocking, CallsANamedCallableInPlaceWithoutCopiesOrExtraDestruction) {
  auto shared = std::make_shared<int>(5);
  const auto uses = run_task([](std::shared_ptr<int> owner) -> Task<std::pair<long, long>> {
    auto work = [owner] { return owner.use_count(); };
    // work is passed as an lvalue; if blocking held a copy of it while running, during would be 4,
    // not 3.
    const long during = co_await blocking(work);
    co_return std::pair{during, owner.use_count()};
  }(shared));
  // Inside: the test's pointer, the task's parameter and the lambda's capture.
  EXPECT_EQ(uses.first, 3);
  // Still 3 afterwards: had blocking moved the lambda out and destroyed it, the count would have
  // dropped to 2.
  EXPECT_EQ(uses.second, 3);
  // Once the task frame and its lambda are gone, only the test's own pointer remains.
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(Blocking, CallsThatHangDoNotStarveTheTaskPool) {
  // More hanging blocking calls than the task pool has threads: a task that only
  // waits on a timer must still finish while they hang.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  // The extra four keep calls above zero even where hardware_concurrency reports 0.
  const int calls = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  for (int i = 0; i < calls; ++i) {
    // Coroutine lambdas take what they need as parameters: captures would die with
    // the temporary lambda before the frame runs.
    spawn([](std::atomic<int>& count, std::shared_future<void> gate) -> Task<void> {
      // Each call holds its own copy of the shared_future, and every copy waits on the same
      // promise.
      auto wait_for_gate = [gate] { gate.wait(); };
      co_await blocking(wait_for_gate);
      ++count;
    }(finished, released));
  }
  // This short sleep can only complete if the hanging calls are not occupying the threads the
  // timer task needs.
  run_task([]() -> Task<void> { co_await sleep(1ms); }());
  // Zero, because release has not been set yet, so every call is still blocked.
  EXPECT_EQ(finished.load(), 0);
  // Setting the value wakes every waiting call, and the loop below spins until each spawned task
  // has counted itself.
  release.set_value();
  while (finished.load() < calls) std::this_thread::sleep_for(1ms);
}

TEST(Spawn, AnEscapingExceptionEndsOnlyThatTaskAndIsReported) {
  ::testing::internal::CaptureStderr();
  std::atomic<bool> failed_ran{false};
  // The flag is taken by reference; the run_task below keeps the test alive while the spawned task
  // sets it and throws.
  spawn([](std::atomic<bool>& ran) -> Task<void> {
    ran = true;
    throw std::runtime_error("poisoned");
    // co_return makes this lambda a coroutine; without it the throw would happen at the call,
    // before spawn received a task.
    co_return;
  }(failed_ran));
  // Tasks started afterwards still run.
  run_task([]() -> Task<void> { co_await sleep(50ms); }());
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed_ran.load());
  // The report is a fixed prefix followed by the exception's what() text.
  EXPECT_NE(err.find("[corvane-desktop] task ended by an error: poisoned"), std::string::npos) << err;
}

TEST(Sleep, LosesASelectAgainstAShorterSleepWithoutDelayingIt) {
  const auto start = std::chrono::steady_clock::now();
  const auto winner = run_task([]() -> Task<std::size_t> {
    // operator|| completes with whichever operand finishes first and cancels the other; index 1
    // means the right-hand 5ms sleep won.
    auto r = co_await (sleep(10s) || sleep(5ms));
    co_return r.index();
  }());
  EXPECT_EQ(winner, 1u);
  // Well under 10s shows the losing sleep was cancelled rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace corvane::runtime
