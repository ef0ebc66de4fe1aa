#pragma once

#include <utility>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// A task that runs `body(app)` on the blocking pool, for the page's commands and the
// tray menu's items whose work may wait on the credential store, state.json or the
// opener: the thread that starts it never waits. The handle keeps the app alive until
// the body has returned.
template <class Body>
runtime::Task<void> on_blocking_pool(shell::AppHandle app, Body body) {
  auto work = [&] { body(*app); };
  co_await runtime::blocking(work);
}

}  // namespace corvane::app
