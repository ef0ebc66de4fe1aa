#include "shell/window.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell/fake_shell.hpp"

namespace corvane::shell {

void PrintTo(const PhysicalPosition& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

TEST(KeepOnMonitor, MovesLeftOrUpJustEnoughButNotPastTheTopLeft) {
  const Monitor full_hd{{0, 0}, {1920, 1080}};
  const Monitor left_of_primary{{-1280, -200}, {1280, 1024}};
  struct Case {
    const char* what;
    PhysicalPosition at;
    PhysicalSize outer;
    Monitor monitor;
    PhysicalPosition expected;
  } cases[] = {
      {"fits where it is", {200, 200}, {320, 440}, full_hd, {200, 200}},
      {"ends exactly at the corner", {1600, 780}, {320, 300}, full_hd, {1600, 780}},
      {"past the right edge", {1700, 100}, {400, 300}, full_hd, {1520, 100}},
      {"past the bottom edge", {1592, 732}, {320, 440}, full_hd, {1592, 640}},
      {"past both", {1800, 1000}, {320, 300}, full_hd, {1600, 780}},
      {"larger than the monitor stops at the top left", {300, 300}, {2400, 1300}, full_hd, {0, 0}},
      {"left of the monitor is not pushed right", {-50, 10}, {320, 300}, full_hd, {-50, 10}},
      {"monitor at negative coordinates", {-100, 700}, {320, 300}, left_of_primary, {-320, 524}},
      {"larger than a monitor at negative coordinates", {-100, 700}, {2000, 2000}, left_of_primary, {-1280, -200}},
      {"sizes at the limit do not wrap", {I32_MAX - 10, I32_MAX - 10}, {U32_MAX, U32_MAX},
       Monitor{{I32_MAX - 100, I32_MAX - 100}, {100, 100}}, {I32_MAX - 100, I32_MAX - 100}},
      {"monitor spanning the whole range", {I32_MAX, I32_MAX}, {10, 10},
       Monitor{{I32_MIN, I32_MIN}, {U32_MAX, U32_MAX}}, {I32_MAX - 10, I32_MAX - 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_on_monitor(c.at, c.outer, c.monitor), c.expected) << c.what;
  }
}

// The resize rule lives in the window base, so every backend (the fake one included)
// keeps its windows on their monitor alike.
TEST(WindowSetSize, KeepsTheResizedWindowOnItsMonitor) {
  struct Case {
    const char* what;
    PhysicalPosition start;
    std::optional<Monitor> monitor;
    std::set<std::string> failing;
    LogicalSize size;
    PhysicalPosition expected;
    std::vector<std::string> operations;
    bool ok;
  } cases[] = {
      {"grows past the bottom right", {1592, 732}, Monitor{{0, 0}, {1920, 1080}, 1.0}, {}, {320, 440},
       {1592, 640}, {"set_size(320x440)", "set_position(1592,640)"}, true},
      {"fits", {200, 200}, Monitor{{0, 0}, {1920, 1080}, 1.0}, {}, {320, 440}, {200, 200}, {"set_size(320x440)"}, true},
      {"scaled monitor counts physical pixels", {1000, 100}, Monitor{{0, 0}, {1920, 1080}, 2.0}, {}, {500, 200},
       {920, 100}, {"set_size(500x200)", "set_position(920,100)"}, true},
      {"no monitor known", {1700, 900}, std::nullopt, {}, {400, 300}, {1700, 900}, {"set_size(400x300)"}, true},
      {"failed resize does not move", {1700, 900}, Monitor{{0, 0}, {1920, 1080}, 1.0}, {"set_size"}, {400, 300},
       {1700, 900}, {"set_size(400x300)"}, false},
      {"failed move is reported", {1700, 900}, Monitor{{0, 0}, {1920, 1080}, 1.0}, {"set_position"}, {400, 300},
       {1700, 900}, {"set_size(400x300)", "set_position(1520,780)"}, false},
  };
  for (const auto& c : cases) {
    testing::FakeWindow window("popup");
    window.position = c.start;
    window.monitor = c.monitor;
    window.failing = c.failing;
    EXPECT_EQ(window.set_size(c.size).has_value(), c.ok) << c.what;
    EXPECT_EQ(window.position, c.expected) << c.what;
    EXPECT_EQ(window.operations(), c.operations) << c.what;
  }
}

TEST(WindowSetSize, RefusesSizesWithoutAPixelValue) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const LogicalSize size : {LogicalSize{std::nan(""), 10}, LogicalSize{10, inf}, LogicalSize{-1, 10}}) {
    testing::FakeWindow window("popup");
    auto resized = window.set_size(size);
    ASSERT_FALSE(resized) << size.width << "x" << size.height;
    EXPECT_EQ(resized.error().text(), "invalid window size");
    EXPECT_TRUE(window.operations().empty());
  }
}

// A main loop on a thread of its own, so a test can call a window from elsewhere.
class TestLoop {
 public:
  TestLoop() {
    m_main.set_running(true);
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_claimed; });
  }
  ~TestLoop() { stop(); }

  // Ends the loop; what is still queued never runs, as with a real loop that quits.
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_main.set_running(false);
  }
  // Work queued after stop() is kept but never run.
  std::size_t dropped() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
  }

  MainThread& main() { return m_main; }
  std::thread::id id() const { return m_thread.get_id(); }

 private:
  void run() {
    m_main.claim();
    std::unique_lock lock(m_mutex);
    m_claimed = true;
    m_changed.notify_all();
    for (;;) {
      m_changed.wait(lock, [&] { return m_stopped || !m_queue.empty(); });
      if (m_stopped) return;
      auto fn = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_queue;
  bool m_claimed = false;
  bool m_stopped = false;
  MainThread m_main{[this](std::function<void()> fn) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(fn));
    }
    m_changed.notify_all();
  }};
  std::thread m_thread;
};

// Records the thread each hook ran on; only show() and hide() matter here.
class ThreadRecordingWindow final : public Window {
 public:
  explicit ThreadRecordingWindow(const MainThread& main) : Window("popup", main) {}
  std::vector<std::thread::id> ran_on;

 private:
  Result<void, ShellError> record() {
    ran_on.push_back(std::this_thread::get_id());
    return {};
  }
  Result<bool, ShellError> is_visible_impl() override { return false; }
  Result<PhysicalSize, ShellError> outer_size_impl() override { return PhysicalSize{}; }
  Result<std::optional<Monitor>, ShellError> current_monitor_impl() override { return std::optional<Monitor>(); }
  Result<std::vector<Monitor>, ShellError> available_monitors_impl() override { return std::vector<Monitor>{}; }
  Result<void, ShellError> set_position_impl(PhysicalPosition) override { return record(); }
  Result<void, ShellError> show_impl() override { return record(); }
  Result<void, ShellError> hide_impl() override { return record(); }
  Result<void, ShellError> unminimize_impl() override { return record(); }
  Result<void, ShellError> set_focus_impl() override { return record(); }
  Result<void, ShellError> set_activation_token_impl(const std::string&) override { return record(); }
  Result<ResizedFrame, ShellError> set_size_impl(LogicalSize) override { return ResizedFrame{}; }
  Result<void, ShellError> start_dragging_impl() override { return record(); }
  Result<void, ShellError> toggle_maximize_impl() override { return record(); }
};

TEST(WindowThreads, AnotherThreadsCallRunsOnTheMainLoopAndWaitsForIt) {
  TestLoop loop;
  ThreadRecordingWindow window(loop.main());
  ASSERT_TRUE(window.show());
  ASSERT_EQ(window.ran_on.size(), 1u);
  EXPECT_EQ(window.ran_on[0], loop.id());
}

TEST(WindowThreads, TheMainThreadsOwnCallRunsAtOnce) {
  TestLoop loop;
  ThreadRecordingWindow window(loop.main());
  std::promise<bool> done;
  // Waiting for itself through the loop would never end; the call must not queue.
  loop.main().post([&] {
    const bool shown = window.show().has_value();
    done.set_value(shown && window.ran_on.size() == 1);
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_EQ(window.ran_on.at(0), loop.id());
}

TEST(WindowThreads, ACallAfterTheLoopEndedFailsInsteadOfHanging) {
  TestLoop loop;
  ThreadRecordingWindow window(loop.main());
  loop.stop();
  auto hidden = window.hide();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().text(), "the main loop has stopped");
  EXPECT_TRUE(window.ran_on.empty());
  EXPECT_EQ(loop.dropped(), 1u);
}

TEST(WindowEvents, HandlersRunInOrderAndMayAddMore) {
  testing::FakeWindow window("popup");
  std::vector<std::string> seen;
  window.on_window_event([&](const WindowEvent& e) {
    seen.push_back(e.focused ? "first focused" : "first blurred");
    // Added while delivering: runs from the next event on.
    if (window.handler_count() == 2) window.on_window_event([&](const WindowEvent&) { seen.push_back("third"); });
  });
  window.on_window_event([&](const WindowEvent&) { seen.push_back("second"); });
  window.fire_focus(true);
  window.fire_focus(false);
  EXPECT_EQ(seen, (std::vector<std::string>{"first focused", "second", "first blurred", "second", "third"}));
  EXPECT_EQ(window.handler_count(), 3u);
}

}  // namespace
}  // namespace corvane::shell
