#pragma once

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace corvane::app {

// Starts `task` once every task queued before it on this app has ended, so that the
// page's "pause, then status" sees the pause. The page's commands that wait on the
// credential store or on files, and the tray menu's items that do, go through it:
// the thread that queues them never waits. Any thread.
void run_in_order(shell::App& app, runtime::Task<void> task);

}  // namespace corvane::app
