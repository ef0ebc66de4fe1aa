/*
 * Keeps the main thread's id and the loop's running flag in process-wide atomics that any thread
 * may read, and queues work as one-shot idle sources on GLib's default main context.
 */
#include "desktop/linux/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace corvane::desktop {
namespace {

std::atomic<std::thread::id> g_main_id{};
std::atomic<bool> g_running{false};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainThread::claim() { g_main_id = std::this_thread::get_id(); }

// False on every thread until claim has run, since a default-constructed id matches no thread.
bool MainThread::is_current() { return g_main_id.load() == std::this_thread::get_id(); }

void MainThread::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), destroy_posted);
}

bool MainThread::running() { return g_running.load(); }

void MainThread::set_running(bool running) { g_running = running; }

}  // namespace corvane::desktop
