#include "runtime/runtime.hpp"
#include "runtime/race.hpp"

#include <exception>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/diagnostics.hpp"

namespace corvane::runtime {

namespace {

// The tasks of a tray client only wait; they never compute for long. Every thread
// costs its stack and, once it allocates, a malloc arena, whatever the core count.
std::size_t task_threads() { return 2; }

// Blocking calls wait on the network or the credential store for seconds at a time.
// The page's own commands take one of them at a time (they run in order), so a few
// more than the program's other waiting sources (the poller, a sign-in, an agent's
// start or end) keep a slow one from queueing the rest.
std::size_t blocking_threads() { return 6; }

// Both pools are deliberately leaked: detached tasks live until the process ends,
// and tearing the pools down during static destruction would run their frames'
// destructors against objects that are already gone.
asio::thread_pool& task_pool() {
  static auto* pool = new asio::thread_pool(task_threads());
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(blocking_threads());
  return *pool;
}

}  // namespace

asio::any_io_executor executor() { return task_pool().get_executor(); }

asio::any_io_executor blocking_executor() { return blocking_pool().get_executor(); }

bool detail::runs_serially(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::thread_pool::executor_type>>() != nullptr ||
         executor.target<asio::strand<asio::any_io_executor>>() != nullptr;
}

void detail::report_task_failure(std::exception_ptr error) {
  if (!error) return;
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  diagnostic("task ended by an error: {}", what);
}

void spawn(Task<void> task) {
  asio::co_spawn(asio::make_strand(task_pool().get_executor()), std::move(task),
                 [](std::exception_ptr error) { detail::report_task_failure(error); });
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // A cancelled wait just ends the sleep; the canceller decides what follows.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace corvane::runtime
