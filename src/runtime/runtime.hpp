#pragma once

// The process-wide asynchronous run-time. Every task of the program is a detached
// C++20 coroutine on one shared thread pool; calls that may block for long (HTTP,
// the credential store, slow file systems) go through `blocking` so that no worker
// of that pool is ever tied up.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// The executor of the shared task pool, created on first use and never torn down
// (tasks of the program run until the process ends).
asio::any_io_executor executor();

// The executor of the separate pool for blocking calls.
asio::any_io_executor blocking_executor();

// Starts `task` detached on the shared pool. Each task runs on a strand of its own,
// so the branches of a select inside one task never run at the same time. Write
// selects with `race` (runtime/race.hpp), which stays safe also in a task started
// some other way.
// An exception that escapes the task ends only that task and is written to the
// standard error stream.
void spawn(Task<void> task);

// Waits for `duration` on the task's own executor. Cancellable (for example as the
// losing side of `||`).
Task<void> sleep(std::chrono::steady_clock::duration duration);

namespace detail {
void report_task_failure(std::exception_ptr error);
}

// Runs `fn` on the blocking pool and resumes the calling task on its own executor
// with fn's result. An exception thrown by `fn` is re-thrown in the caller. `fn` is
// called in place (the caller is suspended meanwhile), never copied or moved.
//
// GCC 12 destroys a lambda with by-value captures (or any brace-initialised
// aggregate) twice when it is a temporary inside a `co_await` expression. So pass
// either a named callable or a lambda that captures by reference only:
//     auto work = [url = std::move(url)] { return load(url); };
//     auto result = co_await runtime::blocking(work);
// The static_assert below turns the dangerous form into a compile error.
template <class Fn>
Task<std::invoke_result_t<Fn&>> blocking(Fn&& fn) {
  static_assert(std::is_lvalue_reference_v<Fn> || std::is_trivially_destructible_v<std::remove_cvref_t<Fn>>,
                "pass a named callable to runtime::blocking: a temporary one with non-trivial captures "
                "is destroyed twice by GCC 12 inside co_await");
  using R = std::invoke_result_t<Fn&>;
  using F = std::remove_reference_t<Fn>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        blocking_executor(), [](F& f) -> Task<void> {
          f();
          co_return;
        }(fn),
        asio::use_awaitable);
  } else {
    // The completion carries an optional so that results without a default
    // constructor pass through too.
    std::optional<R> result = co_await asio::co_spawn(
        blocking_executor(), [](F& f) -> Task<std::optional<R>> { co_return std::optional<R>(f()); }(fn),
        asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace corvane::runtime
