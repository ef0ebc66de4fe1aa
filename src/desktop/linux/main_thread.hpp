#pragma once

#include <functional>

#include "shell/main_thread.hpp"

namespace corvane::desktop {

// The thread that runs the GTK main loop: the shell's main-thread facility, with
// work queued through GLib's default main context.
class MainThread {
 public:
  // The process's one instance, for the shell's windows.
  static shell::MainThread& get();

  // Marks the calling thread as the main thread; called once before the loop runs.
  static void claim() { get().claim(); }
  static bool is_current() { return get().is_current(); }

  // Queues `fn` on the main loop; it runs after the current event, also when posted
  // from the main thread itself.
  static void post(std::function<void()> fn) { get().post(std::move(fn)); }

  // Whether the loop still takes work; false once it has ended.
  static bool running() { return get().running(); }
  static void set_running(bool running) { get().set_running(running); }
};

}  // namespace corvane::desktop
