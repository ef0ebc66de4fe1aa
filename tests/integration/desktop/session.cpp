/*
 * Drives the desktop backend tests from the test side. A Harness starts the harness program as a
 * child process, and a reader thread copies its merged output, line by line, into two lists
 * guarded by one mutex and condition variable: wait_for consumes pending lines by prefix, while
 * saw and lines see the whole history. A Watcher thread runs its own GLib main context and serves
 * a StatusNotifierWatcher on the session bus, recording registrations and optionally holding their
 * replies until release. page_result builds on Harness: it sends a numbered eval whose promise
 * writes its outcome into the page title, then waits for the matching title line.
 */
#include "session.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace corvane::desktop_test {

// Both paths come from preprocessor definitions supplied by the build, not from the environment.
std::filesystem::path harness_path() { return CORVANE_SHELL_HARNESS; }

std::filesystem::path artifact_dir() { return CORVANE_TEST_ARTIFACT_DIR; }

// Only standard output is collected, and the exit status is ignored; if popen fails the result is
// an empty string.
std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// ------------------------------------------------------------------ Harness

Harness::Harness(const Options& options) {
  // Standard error is merged into standard output so the reader thread sees both in one ordered
  // stream.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_MERGE));
  for (const auto& [key, value] : options.env) {
    // An empty value removes the variable from the child's environment rather than setting it
    // empty; for example, {"WAYLAND_DISPLAY", ""} unsets it.
    if (value.empty()) {
      g_subprocess_launcher_unsetenv(launcher, key.c_str());
    } else {
      g_subprocess_launcher_setenv(launcher, key.c_str(), value.c_str(), TRUE);
    }
  }
  if (!options.cwd.empty()) g_subprocess_launcher_set_cwd(launcher, options.cwd.c_str());
  // argv[0] is the harness path, followed by the extra arguments; argv points into args, so args
  // must outlive the spawn, and spawnv needs the trailing nullptr.
  std::vector<std::string> args{harness_path().string()};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  // Throwing here means the destructor never runs, which is why the reader thread is started only
  // after a successful spawn.
  if (!m_process) {
    const std::string text = error ? error->message : "unknown";
    if (error) g_error_free(error);
    throw std::runtime_error("harness did not start: " + text);
  }
  m_stdin = g_subprocess_get_stdin_pipe(m_process);
  m_reader = std::thread([this] { read_lines(); });
}

Harness::~Harness() {
  // A zero timeout checks once whether the child has already ended; otherwise it is asked to exit
  // and given 10 s before being forced. Reaping it closes its output, so read_lines returns and
  // the join below can finish.
  if (!wait_exit(0ms)) {
    send("exit 0");
    if (!wait_exit(10s)) g_subprocess_force_exit(m_process);
  }
  g_subprocess_wait(m_process, nullptr, nullptr);
  if (m_reader.joinable()) m_reader.join();
  g_object_unref(m_process);
}

void Harness::read_lines() {
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
  for (;;) {
    gsize length = 0;
    // Returns nullptr at end of stream or on error, which ends the loop; the returned line
    // excludes the newline.
    gchar* line = g_data_input_stream_read_line(in, &length, nullptr, nullptr);
    if (line == nullptr) break;
    {
      // Each line goes into m_all, the history for saw and lines, and into m_pending, which
      // wait_for consumes.
      std::lock_guard lock(m_mutex);
      m_all.emplace_back(line, length);
      m_pending.emplace_back(line, length);
    }
    g_free(line);
    m_changed.notify_all();
  }
  g_object_unref(in);
  // m_closed is set under the lock after the last line is stored, so a waiter that sees it has
  // already seen every line.
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

void Harness::send(const std::string& command) {
  const std::string line = command + "\n";
  // The newline delimits commands for the child; the flush makes it see the command at once. Write
  // errors are ignored.
  g_output_stream_write_all(m_stdin, line.data(), line.size(), nullptr, nullptr, nullptr);
  g_output_stream_flush(m_stdin, nullptr, nullptr);
}

std::optional<std::string> Harness::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Consuming up to and including the match: pending ["a", "ready x", "b"] with prefix "ready"
    // returns "ready x" and leaves ["b"].
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      if (it->starts_with(prefix)) {
        std::string found = *it;
        m_pending.erase(m_pending.begin(), std::next(it));
        return found;
      }
    }
    // Lines may have arrived while waiting, so they are scanned once more before giving up; once
    // the stream is closed, no further line can come.
    if (m_closed || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->starts_with(prefix)) {
          std::string found = *it;
          m_pending.erase(m_pending.begin(), std::next(it));
          return found;
        }
      }
      return std::nullopt;
    }
  }
}

bool Harness::saw(const std::string& prefix) const {
  std::lock_guard lock(m_mutex);
  for (const auto& l : m_all) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> Harness::lines() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the caller can use it without holding the lock.
  return m_all;
}

std::optional<int> Harness::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Polling keeps this independent of any main loop in the test.
    if (g_subprocess_get_identifier(m_process) == nullptr) {
      return g_subprocess_get_if_exited(m_process) ? g_subprocess_get_exit_status(m_process) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
    // g_subprocess notices the child's end from the GLib worker thread.
  }
}

// ------------------------------------------------------------------ Watcher

namespace {

constexpr const char* WATCHER_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

}  // namespace

// Blocks until run() has confirmed the bus name, but for at most 10 s; after that the constructor
// returns regardless.
Watcher::Watcher(bool hold_replies) : m_hold_replies(hold_replies) {
  m_thread = std::thread([this] { run(); });
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, 10s, [&] { return m_ready; });
}

Watcher::~Watcher() {
  // The loop runs on the watcher thread's context, so the quit is scheduled there; join then waits
  // for run() to tear down.
  if (m_loop) {
    g_main_context_invoke(
        m_context, [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop);
  }
  m_thread.join();
}

void Watcher::run() {
  // Making the context thread-default lets the connection's callbacks dispatch on this thread's
  // loop.
  m_context = g_main_context_new();
  g_main_context_push_thread_default(m_context);
  m_loop = g_main_loop_new(m_context, FALSE);

  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A private connection, so the name and the object go away when it is closed.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer data) {
        // Only RegisterStatusNotifierItem is recorded; with holding on, its invocation stays
        // unanswered, and every other method is answered at once with an empty reply.
        auto* self = static_cast<Watcher*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
          const char* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          bool held = false;
          {
            std::lock_guard lock(self->m_mutex);
            self->m_registered.emplace_back(service);
            if (self->m_hold_replies) {
              self->m_held.push_back(invocation);
              held = true;
            }
          }
          self->m_changed.notify_all();
          if (held) return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
         gpointer) -> GVariant* {
        // Fixed answers; any other property, such as RegisteredStatusNotifierItems, reads as an
        // empty string array.
        if (std::string_view(property) == "ProtocolVersion") return g_variant_new_int32(0);
        if (std::string_view(property) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        return g_variant_new_strv(nullptr, 0);
      },
      nullptr,
      {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                    nullptr);
  const guint owner = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   nullptr, nullptr, nullptr, nullptr);
  {
    // Wait until the bus confirms the name, so a registration cannot race it.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Up to 100 retries 20 ms apart, about 2 s, iterating the context so that the name request can
    // complete.
    for (int i = 0; i < 100 && reply == nullptr; ++i) {
      g_main_context_iteration(m_context, FALSE);
      std::this_thread::sleep_for(20ms);
      reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetNameOwner",
                                          g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    }
    if (reply) g_variant_unref(reply);
  }
  {
    std::lock_guard lock(m_mutex);
    m_ready = true;
  }
  m_changed.notify_all();
  g_main_loop_run(m_loop);
  // After the loop quits, held registrations are answered so their callers are not left waiting.
  for (auto* invocation : m_held) g_dbus_method_invocation_return_value(invocation, nullptr);
  m_held.clear();
  g_bus_unown_name(owner);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(m_loop);
  g_main_context_pop_thread_default(m_context);
  g_main_context_unref(m_context);
}

void Watcher::release() {
  // Answered on the watcher's own thread, where the calls came in.
  g_main_context_invoke(
      m_context,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Watcher*>(data);
        std::vector<GDBusMethodInvocation*> held;
        {
          std::lock_guard lock(self->m_mutex);
          held.swap(self->m_held);
          // Holding is switched off as well, so later registrations are answered immediately.
          self->m_hold_replies = false;
        }
        for (auto* invocation : held) g_dbus_method_invocation_return_value(invocation, nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

std::optional<std::string> Watcher::wait_registration(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // count is 1-based: a count of 2 waits for a second registration and gives m_registered[1].
  if (!m_changed.wait_for(lock, timeout, [&] { return m_registered.size() >= count; })) return std::nullopt;
  return m_registered[count - 1];
}

nlohmann::json page_result(Harness& harness, const std::string& expression) {
  // Each request gets its own number, so a late title from an earlier call (R3) cannot satisfy a
  // wait for R4. A resolved undefined becomes {"ok": null}, and a rejection becomes {"err": ...}.
  static int counter = 0;
  const int n = ++counter;
  harness.send(fmt::format(
      "eval Promise.resolve().then(() => {}).then("
      "v => {{ document.title = 'R{}:' + JSON.stringify({{ok: v === undefined ? null : v}}); }}, "
      "e => {{ document.title = 'R{}:' + JSON.stringify({{err: typeof e === 'string' ? e : 'not a string: ' + String(e)}}); }})",
      expression, n, n));
  const auto line = harness.wait_for(fmt::format("title R{}:", n));
  if (!line) return nlohmann::json{{"timeout", expression}};
  // The JSON starts after the first colon, which is the one following the request number, so
  // colons inside the JSON do not matter.
  return nlohmann::json::parse(line->substr(line->find(':') + 1));
}

}  // namespace corvane::desktop_test
