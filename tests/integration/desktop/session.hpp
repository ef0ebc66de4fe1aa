#pragma once

// What the desktop backend tests run in: the private desktop of
// scripts/with-private-desktop (an X server and a D-Bus session of their own) and the
// harness program on the shell.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "test_support/eventually.hpp"

namespace corvane::desktop_test {

using namespace std::chrono_literals;

// One run of the harness, with its output read line by line (standard error merged).
class Harness {
 public:
  struct Options {
    std::vector<std::string> extra_args;
    std::map<std::string, std::string> env;  // added to (or, when empty, removing from) the environment
    std::filesystem::path cwd;
  };

  explicit Harness(const Options& options);
  Harness() : Harness(Options{}) {}
  ~Harness();

  void send(const std::string& command);
  // The first line not yet consumed that starts with `prefix`; it and the lines
  // before it are consumed (saw() still finds them). Nothing when it does not come in
  // time (a start under the sanitizers on a loaded machine can take half a minute).
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 60s);
  // Whether any line so far (consumed or not) starts with `prefix`.
  bool saw(const std::string& prefix) const;
  std::vector<std::string> lines() const;
  // The exit status once the process ended, or nothing when it did not in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s);

 private:
  void read_lines();

  GSubprocess* m_process = nullptr;
  GOutputStream* m_stdin = nullptr;
  std::thread m_reader;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_all;
  std::deque<std::string> m_pending;
  bool m_closed = false;
};

// A StatusNotifierWatcher on the session bus, run by a thread of its own.
class Watcher {
 public:
  // With `hold_replies` a registration is recorded but not answered until release().
  explicit Watcher(bool hold_replies = false);
  ~Watcher();
  // Waits for the `count`-th registration and gives the service it named.
  std::optional<std::string> wait_registration(std::size_t count, std::chrono::milliseconds timeout = 60s);
  // Answers the registrations held so far.
  void release();

 private:
  void run();

  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_registered;
  bool m_ready = false;
  bool m_hold_replies = false;
  std::vector<GDBusMethodInvocation*> m_held;
};

std::filesystem::path harness_path();
std::filesystem::path artifact_dir();

using corvane::testing::eventually;

// Runs a page-side expression that yields a promise in the harness's page and gives
// {"ok": value} or {"err": text}, reported back through the page title;
// {"timeout": expression} when no answer comes.
nlohmann::json page_result(Harness& harness, const std::string& expression);

// Runs a command line and gives its standard output.
std::string run_command(const std::string& command);

}  // namespace corvane::desktop_test
