#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace corvane::shell {

// The thread that runs the event loop, and the ways other threads reach it. The
// backend says how work is queued on its loop; knowing which thread is the main one,
// and carrying a call over and waiting for its result, is the same for every backend.
class MainThread {
 public:
  // Queues a function on the loop; it must run after the current event, also when
  // queued from the main thread itself.
  using Poster = std::function<void(std::function<void()>)>;

  explicit MainThread(Poster post) : m_post(std::move(post)) {}
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Marks the calling thread as the main thread; called once before the loop runs.
  void claim() { m_id = std::this_thread::get_id(); }
  bool is_current() const { return m_id.load() == std::this_thread::get_id(); }

  void post(std::function<void()> fn) const { m_post(std::move(fn)); }

  // Whether the loop still takes work; false once it has ended.
  bool running() const { return m_running.load(); }
  void set_running(bool running) { m_running = running; }

  // Runs `fn` on the main thread and gives its result: at once on the main thread,
  // otherwise through the loop, waiting for it. Gives nothing when the loop has
  // stopped and the call can no longer run.
  template <class Fn>
  auto call(Fn&& fn) const -> std::optional<decltype(fn())> {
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

 private:
  // A loop that ends never runs what was queued, so the wait looks up now and then
  // whether there is still a loop to wait for.
  template <class R>
  bool wait_while_running(std::future<R>& future) const {
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (!running()) return false;
    }
    return true;
  }

  Poster m_post;
  std::atomic<std::thread::id> m_id{};
  std::atomic<bool> m_running{false};
};

}  // namespace corvane::shell
