#pragma once

#include "shell/main_thread.hpp"

namespace corvane::desktop {

// The process's one main thread, the one that runs the GTK main loop, with work
// queued through GLib's default main context.
shell::MainThread& main_thread();

}  // namespace corvane::desktop
