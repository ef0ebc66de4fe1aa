#include "app/command_queue.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::app {
namespace {

// One queue per app. A task's own awaits do not let the next one in, so a command
// sees every effect of the commands before it, whatever they wait on.
class CommandQueue {
 public:
  void push(shell::AppHandle app, runtime::Task<void> task) {
    {
      std::lock_guard lock(m_mutex);
      m_waiting.push_back(std::move(task));
      if (m_draining) return;
      m_draining = true;
    }
    runtime::spawn(drain(std::move(app), *this));
  }

 private:
  // `app` keeps the registry, and so this queue, alive while it drains.
  static runtime::Task<void> drain(shell::AppHandle app, CommandQueue& queue) {
    const shell::AppHandle keep = std::move(app);
    for (;;) {
      std::optional<runtime::Task<void>> next;
      {
        std::lock_guard lock(queue.m_mutex);
        if (queue.m_waiting.empty()) {
          queue.m_draining = false;
          co_return;
        }
        next.emplace(std::move(queue.m_waiting.front()));
        queue.m_waiting.pop_front();
      }
      // One failed command must not hold up the ones queued after it; its call,
      // dropped unanswered, is rejected.
      try {
        co_await std::move(*next);
      } catch (...) {
        runtime::detail::report_task_failure(std::current_exception());
      }
    }
  }

  std::mutex m_mutex;
  std::deque<runtime::Task<void>> m_waiting;
  bool m_draining = false;
};

CommandQueue& command_queue(shell::App& app) {
  if (auto* queue = app.try_state<CommandQueue>()) return *queue;
  (void)app.manage(std::make_shared<CommandQueue>());  // a racing caller's queue wins alike
  return *app.try_state<CommandQueue>();
}

}  // namespace

void run_in_order(shell::App& app, runtime::Task<void> task) { command_queue(app).push(app.handle(), std::move(task)); }

}  // namespace corvane::app
