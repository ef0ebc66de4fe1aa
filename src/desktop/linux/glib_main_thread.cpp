/*
 * Gives the process one shell::MainThread whose posted functions each run once on GLib's default
 * main context, from an idle source.
 */
#include "desktop/linux/glib_main_thread.hpp"

#include <glib.h>

namespace corvane::desktop {
namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Removing the source after one run makes GLib call destroy_posted, freeing the copy.
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void post_to_glib(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), destroy_posted);
}

}  // namespace

shell::MainThread& main_thread() {
  static shell::MainThread main_thread(post_to_glib);
  return main_thread;
}

}  // namespace corvane::desktop
