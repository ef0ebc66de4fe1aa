#pragma once

// Runs a task on the shared run-time and waits for it from the test's thread.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace corvane::testing {

template <class T>
T run_task(runtime::Task<T> task) {
  namespace asio = boost::asio;
  auto done = asio::co_spawn(asio::make_strand(runtime::executor()), std::move(task), asio::use_future);
  return done.get();
}

}  // namespace corvane::testing
