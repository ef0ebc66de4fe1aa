#pragma once

// The select of two waits: the first task to succeed wins and the other is
// cancelled. Use this instead of the awaitable `a || b`.
//
// The machinery behind `||` (the two branches, their completions and the
// cancellation sent to the loser) is not thread-safe: it must all run on one
// strand. Tasks started by `spawn` have one, but a task started on the bare pool
// (a co_spawn on executor()) has not; there the winner's completion can cancel
// the loser on one worker while the loser finishes on another, calling a
// cancellation handler that the loser has just destroyed. `race` runs the select
// on the calling task's strand, or on a strand of its own when the task has
// none, and resumes the caller on its own executor.
//
//     auto reply = receiver.recv();
//     auto retired = handle.wait_retired();
//     auto winner = co_await runtime::race(std::move(reply), std::move(retired));
//     if (winner.index() == 1) co_return;   // retired first
//
// The outcome is the one of `||`: a std::variant with the winner's value at its
// index (std::monostate for a Task<void>). A branch that throws does not end the
// race; when both throw, the first exception is re-thrown in a
// multiple_exceptions.

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace corvane::runtime {

namespace detail {

// Whether `executor` runs its handlers one at a time: a strand, as every task
// started by `spawn` (or by an earlier race) has.
bool runs_serially(const asio::any_io_executor& executor);

namespace race_ops {
using namespace boost::asio::experimental::awaitable_operators;

template <class A, class B>
using Outcome = typename decltype(std::declval<Task<A>>() || std::declval<Task<B>>())::value_type;

template <class A, class B>
Task<Outcome<A, B>> select(Task<A> first, Task<B> second) {
  return std::move(first) || std::move(second);
}
}  // namespace race_ops

// The outcome travels in an optional so that one without a default constructor
// passes through co_spawn too.
template <class R>
Task<std::optional<R>> run_select(Task<R> select) {
  co_return std::optional<R>(co_await std::move(select));
}

}  // namespace detail

template <class A, class B>
Task<detail::race_ops::Outcome<A, B>> race(Task<A> first, Task<B> second) {
  // Each step is named, so that no temporary lives inside a co_await (GCC 12
  // destroys some of those twice).
  auto select = detail::race_ops::select(std::move(first), std::move(second));
  const auto own = co_await asio::this_coro::executor;
  if (detail::runs_serially(own)) co_return co_await std::move(select);
  const auto strand = asio::make_strand(own);
  auto run = detail::run_select(std::move(select));
  auto outcome = co_await asio::co_spawn(strand, std::move(run), asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace corvane::runtime
