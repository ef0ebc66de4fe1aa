#pragma once

#include <functional>
#include <future>
#include <optional>

namespace corvane::desktop {

// The thread that runs the GTK main loop, and the ways other threads reach it.
class MainThread {
 public:
  // Marks the calling thread as the main thread; called once before the loop runs.
  static void claim();
  static bool is_current();

  // Queues `fn` on the main loop; it runs after the current event, also when posted
  // from the main thread itself.
  static void post(std::function<void()> fn);

  // Runs `fn` on the main thread and gives its result: at once on the main thread,
  // otherwise through the loop, waiting for it. Gives nothing when the loop has
  // stopped and the call can no longer run.
  template <class Fn>
  static auto call(Fn&& fn) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    if (is_current()) {
      return fn();
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([promise, fn = std::forward<Fn>(fn)]() mutable { promise->set_value(fn()); });
    if (!wait_while_running(future)) {
      return std::nullopt;
    }
    return future.get();
  }

  // Whether the loop still takes work; false once it has ended.
  static bool running();
  static void set_running(bool running);

 private:
  template <class R>
  static bool wait_while_running(std::future<R>& future) {
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (!running()) return false;
    }
    return true;
  }
};

}  // namespace corvane::desktop
