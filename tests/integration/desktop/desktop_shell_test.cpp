/*
 * Drives the desktop shell through a Harness process: each test sends it text commands, waits for
 * the lines it prints, and checks the outcome in three places, namely scripts evaluated in the
 * page, X tools run against the popup's window id, and D-Bus calls to the exported tray item. The
 * helpers here turn the harness's printed lines into JSON hints, window positions and visibility.
 * A small loopback HTTP server records every path it is asked for, so a test can show that a
 * refused frame, link, form or window never reached the network. Later sections cover start-up
 * order, second launches, failed setup and pages that try to reach the shell's message handler
 * directly.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/build_config.hpp"
#include "context/app_context.hpp"
#include "session.hpp"

namespace corvane::desktop_test {
namespace {

using nlohmann::json;

// The line the harness prints once the bundled page has loaded; start_ready waits for it.
constexpr const char* PAGE_LOADED = "loaded corvane://localhost/index.html";

// Starts the harness and waits until its setup ran and the real page has loaded.
std::unique_ptr<Harness> start_ready(const Harness::Options& options = {}) {
  // Only EXPECT is used, so a harness that never becomes ready fails the test but is still
  // returned for the caller to use and inspect.
  auto harness = std::make_unique<Harness>(options);
  EXPECT_TRUE(harness->wait_for("ready")) << ::testing::PrintToString(harness->lines());
  EXPECT_TRUE(harness->wait_for(PAGE_LOADED)) << ::testing::PrintToString(harness->lines());
  return harness;
}

// Asks the harness for its window hints and parses the JSON after the six-character "hints "
// prefix; a null json when no such line arrives.
json hints(Harness& harness) {
  harness.send("hints");
  const auto line = harness.wait_for("hints ");
  return line ? json::parse(line->substr(6)) : json();
}

TEST(DesktopShell, PopupIsCreatedHiddenWithItsWindowHints) {
  Harness harness;
  // Read without asking, this first hints line describes the window as created, before anything
  // showed it.
  const auto line = harness.wait_for("hints ");
  ASSERT_TRUE(line) << ::testing::PrintToString(harness.lines());
  const auto h = json::parse(line->substr(6));
  EXPECT_EQ(h["visible"], false);
  EXPECT_EQ(h["decorated"], false);
  EXPECT_EQ(h["skip_taskbar"], true);
  EXPECT_EQ(h["skip_pager"], true);
  EXPECT_EQ(h["title"], "Corvane");
  EXPECT_EQ(h["width"], 320);
  EXPECT_EQ(h["height"], 300);
  EXPECT_EQ(h["rgba_visual"], true);
  EXPECT_EQ(h["app_paintable"], true);
  EXPECT_EQ(h["page_background_alpha"], 0.0);

  const auto xid = h["xid"].get<unsigned long>();
  // xwininfo reports IsUnMapped for the window, so it starts hidden on the X server too.
  EXPECT_NE(run_command(fmt::format("xwininfo -id {}", xid)).find("IsUnMapped"), std::string::npos);

  ASSERT_TRUE(harness.wait_for("ready"));
  harness.send("show");
  ASSERT_TRUE(harness.wait_for(PAGE_LOADED));
  EXPECT_EQ(hints(harness)["visible"], true);
  // The state reaches the X server as the window is mapped, a little after the show.
  const std::vector<std::string> atoms{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
  std::string state;
  // Retries until all three atoms appear in the window's _NET_WM_STATE, keeping the last reply for
  // the checks below.
  eventually([&] {
    state = run_command(fmt::format("xprop -id {} _NET_WM_STATE", xid));
    return std::all_of(atoms.begin(), atoms.end(), [&](const auto& atom) { return state.find(atom) != std::string::npos; });
  });
  for (const auto& atom : atoms) {
    EXPECT_NE(state.find(atom), std::string::npos) << atom << " in " << state;
  }

  // The code given with exit becomes the process's exit status.
  harness.send("exit 7");
  EXPECT_EQ(harness.wait_exit(), 7);
}

TEST(DesktopShell, PageCallsRoundTrip) {
  auto harness = start_ready();
  const std::string ipc = "window.__CORVANE_IPC__";
  struct Case {
    std::string expression;
    json expected;
  };
  // The shell's own commands reach the handler; plugin commands are answered only where listed:
  // set_size works, close and open_path are not allowed, title is known but not implemented, and
  // open_url refuses a file URL.
  const std::vector<Case> cases = {
      {ipc + ".invoke('cmd_echo', {text: 'hi', n: 2})", json{{"ok", {{"text", "hi"}, {"n", 2}}}}},
      // Answered from another thread, delivered on the main thread.
      {ipc + ".invoke('cmd_later')", json{{"ok", "later"}}},
      {ipc + ".invoke('cmd_fail')", json{{"err", "it failed"}}},
      {ipc + ".invoke('cmd_nope')", json{{"err", "command cmd_nope not found"}}},
      {ipc + ".invoke('plugin:window|set_size', {label: 'popup', width: 300, height: 200})", json{{"ok", nullptr}}},
      {ipc + ".invoke('plugin:window|close')", json{{"err", "command plugin:window|close not allowed"}}},
      {ipc + ".invoke('plugin:opener|open_path', {path: '/etc'})", json{{"err", "command plugin:opener|open_path not allowed"}}},
      {ipc + ".invoke('plugin:window|title')", json{{"err", "command plugin:window|title not implemented"}}},
      {ipc + ".invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})", json{{"err", "not allowed to open url file:///etc/passwd"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_result(*harness, c.expression), c.expected) << c.expression;
  }
  // Plugin commands are answered by the shell itself; only application commands, even unknown ones
  // like cmd_nope, reach the handler that prints handled.
  EXPECT_FALSE(harness->saw("handled plugin:"));
  EXPECT_TRUE(harness->saw("handled cmd_nope"));

  // The set_size call above changed the window's real size to 300x200.
  const auto h = hints(*harness);
  EXPECT_EQ(h["current_width"], 300);
  EXPECT_EQ(h["current_height"], 200);
}

TEST(DesktopShell, EventsReachListenersUntilUnlistened) {
  auto harness = start_ready();
  const std::string ipc = "window.__CORVANE_IPC__";
  // Registers a listener that collects payloads and keeps its id; the title change shows that
  // listen() has resolved.
  harness->send("eval window.__events = []; " + ipc +
                ".listen('tray_state_changed', p => { window.__events.push(p); }).then(id => { window.__id = id; "
                "document.title = 'listening'; })");
  ASSERT_TRUE(harness->wait_for("title listening"));

  EXPECT_EQ(page_result(*harness, ipc + ".invoke('cmd_emit', {payload: {kind: 'Online'}})"), (json{{"ok", nullptr}}));
  // Delivery is queued on the main loop after the reply; the next call comes later still.
  EXPECT_EQ(page_result(*harness, ipc + ".invoke('cmd_echo', {}).then(() => window.__events)"),
            (json{{"ok", json::array({{{"kind", "Online"}}})}}));

  // After unlisten the next emit must not reach the array, so its length stays at 1.
  EXPECT_EQ(page_result(*harness, ipc + ".unlisten('tray_state_changed', window.__id)"), (json{{"ok", nullptr}}));
  EXPECT_EQ(page_result(*harness, ipc + ".invoke('cmd_emit', {payload: {kind: 'Paused'}})"), (json{{"ok", nullptr}}));
  EXPECT_EQ(page_result(*harness, ipc + ".invoke('cmd_echo', {}).then(() => window.__events.length)"),
            (json{{"ok", 1}}));
}

TEST(DesktopShell, CallsFromARemotePageAreRefused) {
  auto harness = start_ready();
  // A data: URL replaces the bundled page, so later calls come from another origin.
  harness->send("load data:text/html,<title>remote</title>remote");
  ASSERT_TRUE(harness->wait_for("loaded data:"));
  const std::string ipc = "window.__CORVANE_IPC__";
  const auto own = page_result(*harness, ipc + ".invoke('cmd_echo', {text: 'x'})");
  ASSERT_TRUE(own.contains("err")) << own;
  // Even the shell's own commands are refused for this origin and never reach the handler.
  EXPECT_NE(own["err"].get<std::string>().find("command cmd_echo not allowed"), std::string::npos) << own;
  const auto builtin = page_result(*harness, ipc + ".invoke('plugin:window|set_size', {width: 10, height: 10})");
  ASSERT_TRUE(builtin.contains("err")) << builtin;
  EXPECT_NE(builtin["err"].get<std::string>().find("plugin:window|set_size"), std::string::npos) << builtin;
  EXPECT_FALSE(harness->saw("handled cmd_echo"));
}

// The URLs the test opener wrote, one per line, to the file named by CORVANE_TEST_OPENED_FILE;
// empty when the file does not exist.
std::vector<std::string> opened_urls() {
  std::vector<std::string> urls;
  std::ifstream in(std::getenv("CORVANE_TEST_OPENED_FILE"));
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

TEST(DesktopShell, LinksThatWouldOpenATabGoToTheDefaultHandler) {
  auto harness = start_ready();
  // Removed first so that only this test's clicks are counted.
  std::filesystem::remove(std::getenv("CORVANE_TEST_OPENED_FILE"));
  // Each case adds a link and clicks it; only the last two are for the handler. A
  // page handler that prevents the default, a plain click and a script link stay.
  harness->send(
      "eval (() => {"
      " const add = (href, target) => { const a = document.createElement('a'); a.href = href;"
      "   if (target) a.target = target; a.textContent = href; document.body.appendChild(a); return a; };"
      " const click = (a, init) => a.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, init)));"
      " const handled = add('https://handled.example/', '_blank'); handled.addEventListener('click', e => e.preventDefault()); click(handled, {});"
      " click(add('javascript:void(0)', '_blank'), {});"
      " click(add('https://meta.example/', '_blank'), {metaKey: true});"
      // Listening on window after the shell's script, the page only keeps the plain
      // click from navigating away once the shell has let it pass.
      " const plain = add('https://plain.example/'); window.addEventListener('click', e => { if (e.target === plain) e.preventDefault(); });"
      " click(plain, {});"
      " click(add('https://corvane.example/dashboard/', '_blank'), {});"
      " click(add('mailto:help@corvane.example'), {ctrlKey: true});"
      // Handed over last: the handler is started in click order, so waiting for this
      // one gives a link above that was wrongly handed over time to be written down.
      " click(add('https://corvane.example/last/', '_blank'), {});"
      " document.title = 'clicked';"
      "})()");
  ASSERT_TRUE(harness->wait_for("title clicked"));
  // Two links with target _blank and the ctrl-clicked mailto link are handed over; the
  // meta-clicked link, the prevented one, the script link and the plain click are not.
  const std::vector<std::string> expected{"https://corvane.example/dashboard/", "https://corvane.example/last/",
                                          "mailto:help@corvane.example"};
  const auto sorted_urls = [] {
    auto urls = opened_urls();
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  // Waits for at least as many lines as expected, then compares, so a link wrongly handed over
  // shows up as a mismatch.
  eventually([&] { return sorted_urls().size() >= expected.size(); });
  EXPECT_EQ(sorted_urls(), expected);
}

// Where the X server has the window's top-left corner.
std::pair<int, int> window_position(unsigned long xid) {
  const auto info = run_command(fmt::format("xwininfo -id {}", xid));
  const auto x = info.find("Absolute upper-left X:");
  const auto y = info.find("Absolute upper-left Y:");
  if (x == std::string::npos || y == std::string::npos) return {-1, -1};
  // 22 is the length of "Absolute upper-left X:", so stoi reads the number after it; {-1, -1} when
  // either line is missing.
  return std::pair<int, int>{std::stoi(info.substr(x + 22)), std::stoi(info.substr(y + 22))};
}

bool window_viewable(unsigned long xid) {
  // True once xwininfo reports the window's map state as IsViewable.
  return run_command(fmt::format("xwininfo -id {}", xid)).find("IsViewable") != std::string::npos;
}

// The window's position once it is `expected`, or where it still is when that
// does not come.
std::pair<int, int> settled_position(unsigned long xid, std::pair<int, int> expected) {
  // eventually's result is ignored; the caller compares the returned position and so sees where
  // the window stopped.
  eventually([&] { return window_position(xid) == expected; });
  return window_position(xid);
}

TEST(DesktopShell, DragRegionMovesTheWindow) {
  auto harness = start_ready();
  harness->send("move 200 200");
  harness->send("show");
  harness->send("focus");
  // The page asks for status once it runs, so this handled line shows the shown page is live.
  ASSERT_TRUE(eventually([&] { return harness->saw("handled cmd_get_status"); }));
  const auto xid = hints(*harness)["xid"].get<unsigned long>();
  // With the window at 200,200, page point (100, 20) is screen point (300, 220), where the press
  // below lands.
  ASSERT_EQ(settled_position(xid, {200, 200}), (std::pair<int, int>{200, 200}));
  ASSERT_TRUE(eventually([&] { return window_viewable(xid); }));

  // The press lands at (100, 20) in the page: wait until the drawn header is there.
  // The page then reports each pointer position it sees, and, after the shell's own
  // press handler asked for the drag, a later call; calls run in order, so its
  // answer means the drag has begun.
  const auto armed = page_result(
      *harness,
      "new Promise(resolve => {"
      " const at = () => { const e = document.elementFromPoint(100, 20);"
      "   return e && e.closest('[data-corvane-drag-region]') && !e.closest('button, a, input, select, textarea, label'); };"
      " const check = () => { if (!at()) return setTimeout(check, 50);"
      "   document.addEventListener('mousemove', e => { document.title = 'pointer ' + e.clientX + ',' + e.clientY; });"
      "   document.addEventListener('mousedown', () => window.__CORVANE_IPC__.invoke('cmd_echo', {})"
      "     .then(() => { document.title = 'drag started'; }));"
      "   resolve(true); };"
      " check(); })");
  ASSERT_EQ(armed, (json{{"ok", true}}));

  // Presses at the header's page point (100, 20); the page's mousedown handler then calls
  // cmd_echo, whose answer sets the title.
  run_command("xdotool mousemove 300 220 mousedown 1");
  ASSERT_TRUE(harness->wait_for("title drag started")) << ::testing::PrintToString(harness->lines());

  // The window follows the pointer's travel at each step, not only on release.
  struct Step {
    std::pair<int, int> pointer;
    std::pair<int, int> window;
  };
  // Each window position is the start (200, 200) plus the pointer's travel from (300, 220);
  // pointer (330, 240) has moved 30 and 20, giving (230, 220).
  const Step steps[] = {{{330, 240}, {230, 220}}, {{360, 260}, {260, 240}}, {{380, 270}, {280, 250}}};
  for (const auto& step : steps) {
    run_command(fmt::format("xdotool mousemove {} {}", step.pointer.first, step.pointer.second));
    EXPECT_EQ(settled_position(xid, step.window), step.window)
        << "pointer at " << step.pointer.first << "," << step.pointer.second;
  }
  run_command("xdotool mouseup 1");

  // Once released the page has the pointer again, at the place that matches the
  // window's new corner; the window stays there.
  run_command("xdotool mousemove 450 400");
  // Screen point (450, 400) minus the window corner (280, 250) is page point (170, 150).
  EXPECT_TRUE(harness->wait_for("title pointer 170,150")) << ::testing::PrintToString(harness->lines());
  // Moving the pointer after release does not move the window.
  EXPECT_EQ(window_position(xid), (std::pair<int, int>{280, 250}));
}

TEST(DesktopShell, NamedAfterTheApplicationAndEscapeHidesIt) {
  auto harness = start_ready();
  harness->send("show");
  harness->send("focus");
  const auto xid = hints(*harness)["xid"].get<unsigned long>();
  ASSERT_TRUE(eventually([&] { return window_viewable(xid); }));
  // Docks and bars match the window to its desktop entry by this name and class.
  EXPECT_NE(run_command(fmt::format("xprop -id {} WM_CLASS", xid)).find(
                "\"example.corvane.desktop\", \"example.corvane.desktop\""),
            std::string::npos);

  // Escape sent to the focused window hides it; both the hints and the X map state must show it.
  run_command(fmt::format("xdotool windowfocus --sync {} key --window {} Escape", xid, xid));
  EXPECT_TRUE(eventually([&] { return hints(*harness)["visible"] == false; }));
  EXPECT_TRUE(eventually([&] { return !window_viewable(xid); }));
  // Any other key is the page's.
  harness->send("show");
  harness->send("focus");
  ASSERT_TRUE(eventually([&] { return window_viewable(xid); }));
  // The letter a is left to the page and the popup stays visible.
  run_command(fmt::format("xdotool windowfocus --sync {} key --window {} a", xid, xid));
  EXPECT_EQ(hints(*harness)["visible"], true);
}

TEST(DesktopShell, ResizingKeepsTheWindowOnItsMonitor) {
  // The private X server has one 1920x1080 monitor.
  struct Case {
    const char* what;
    std::pair<int, int> start;
    int width;
    int height;
    std::pair<int, int> expected;
  };
  // On a 1920x1080 monitor a 440-tall window at y 732 would end at 1172, so y becomes 1080 - 440 =
  // 640; 400 wide at x 1700 ends at 2100, so x becomes 1520; a window larger than the monitor goes
  // to 0,0.
  const Case cases[] = {
      {"popup at the bottom right grows for the settings view", {1592, 732}, 320, 440, {1592, 640}},
      {"grows past the right edge", {1700, 100}, 400, 300, {1520, 100}},
      {"fits where it is", {200, 200}, 320, 440, {200, 200}},
      {"shrinking leaves it alone", {1592, 640}, 320, 300, {1592, 640}},
      {"larger than the monitor stops at the top left", {300, 300}, 2400, 1300, {0, 0}},
  };
  auto harness = start_ready();
  harness->send("show");
  ASSERT_TRUE(eventually([&] { return harness->saw("handled cmd_get_status"); }));
  const auto xid = hints(*harness)["xid"].get<unsigned long>();
  // Waits for each expected corner and returns where the window actually is.
  const auto settle = [&](std::pair<int, int> expected) { return settled_position(xid, expected); };
  for (const auto& c : cases) {
    harness->send(fmt::format("move {} {}", c.start.first, c.start.second));
    // Each case first moves the window to its start and waits for it, so the resize begins from
    // that corner.
    ASSERT_EQ(settle(c.start), c.start) << c.what;
    const auto resized = page_result(
        *harness, fmt::format("window.__CORVANE_IPC__.invoke('plugin:window|set_size', {{label: 'popup', width: {}, "
                              "height: {}}})",
                              c.width, c.height));
    EXPECT_EQ(resized, (json{{"ok", nullptr}})) << c.what;
    EXPECT_EQ(settle(c.expected), c.expected) << c.what;
  }
}

TEST(DesktopShell, WindowOperationsFromAnotherThreadRunOnTheMainLoop) {
  auto harness = start_ready();
  harness->send("offthread");
  const auto line = harness->wait_for("offthread ");
  ASSERT_TRUE(line) << ::testing::PrintToString(harness->lines());
  // The harness does the size, monitor, move and visibility work from another thread and prints
  // each result in one line.
  EXPECT_EQ(*line, "offthread size=320x300 monitor=0,0,1920x1080 moved=true visible=false");
}

// ------------------------------------------------------------------ tray

GVariant* call_sync(const std::string& service, const char* path, const char* interface, const char* method,
                    GVariant* parameters, const char* reply_type) {
  // Opens the session bus for each call and releases it after; a D-Bus error becomes a test
  // failure and the reply is then null.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* error = nullptr;
  // A 5000 ms limit; a null reply_type accepts any reply. The caller owns the returned reply and
  // must unref it.
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, parameters,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  g_object_unref(bus);
  return reply;
}

TEST(DesktopShell, TrayIsExportedRegisteredAndAnswersPanelCalls) {
  // No watcher yet: the icon waits for one without failing.
  auto harness = start_ready();
  auto watcher = std::make_unique<Watcher>();
  // The watcher appears after the shell, which has been waiting for one, and must receive one
  // registration.
  const auto service = watcher->wait_registration(1);
  ASSERT_TRUE(service) << "no registration when the watcher appeared";
  // Under the connection's unique name: GNOME's host drops items registered under a
  // well-known name about one start in four.
  EXPECT_TRUE(service->starts_with(":")) << *service;

  // A watcher that comes back (a restarted panel) gets the icon again.
  watcher.reset();
  // A new watcher after the old one has gone must receive the same service name again.
  watcher = std::make_unique<Watcher>();
  EXPECT_EQ(watcher->wait_registration(1), service);

  // Reads all StatusNotifierItem properties in one GetAll call.
  GVariant* all = call_sync(*service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                            g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  ASSERT_NE(all, nullptr);
  GVariant* props = g_variant_get_child_value(all, 0);
  GVariantDict dict;
  g_variant_dict_init(&dict, props);
  const char* text = nullptr;
  // &s borrows the string from the dict, valid until the dict is cleared below.
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "Id", "&s", &text));
  EXPECT_STREQ(text, "main");
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "Status", "&s", &text));
  EXPECT_STREQ(text, "Active");
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "Menu", "&o", &text));
  EXPECT_STREQ(text, "/MenuBar");
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "ItemIsMenu", "b", &is_menu));
  // ItemIsMenu is false, so a panel's primary click comes as Activate, tested below.
  EXPECT_FALSE(is_menu);

  GVariant* tooltip = g_variant_dict_lookup_value(&dict, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  ASSERT_NE(tooltip, nullptr);
  const char* title = nullptr;
  // Child 2 of the (sa(iiay)ss) tooltip is its title.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Corvane");
  g_variant_unref(tooltip);

  ASSERT_TRUE(g_variant_dict_lookup(&dict, "IconName", "&s", &text));
  EXPECT_STREQ(text, "example.corvane.desktop");

  // Six sizes as ARGB32 in network byte order; the 32 px one is the context's icon.
  GVariant* pixmaps = g_variant_dict_lookup_value(&dict, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 6u);
  // Sizes in order are 16, 22, 24, 32, 48 and 64, so index 3 is the 32 px one.
  for (std::size_t i = 0; i < 6; ++i) {
    gint32 side = 0;
    GVariant* pixmap = g_variant_get_child_value(pixmaps, i);
    g_variant_get_child(pixmap, 0, "i", &side);
    EXPECT_EQ(side, (std::array<gint32, 6>{16, 22, 24, 32, 48, 64})[i]);
    g_variant_unref(pixmap);
  }
  GVariant* first = g_variant_get_child_value(pixmaps, 3);
  gint32 w = 0;
  gint32 h = 0;
  g_variant_get_child(first, 0, "i", &w);
  g_variant_get_child(first, 1, "i", &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  GVariant* data = g_variant_get_child_value(first, 2);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &size, 1));
  // 32 x 32 pixels at 4 bytes each is 4096 bytes.
  ASSERT_EQ(size, 4096u);
  const auto rgba = context::default_window_icon();
  // Samples pixel 0 and three on row 16 at x 8, 16 and 24; ARGB byte k equals RGBA byte (k + 3)
  // mod 4, so alpha moves to the front.
  for (std::size_t pixel : {0u, 16u * 32u + 8u, 16u * 32u + 16u, 16u * 32u + 24u}) {
    EXPECT_EQ(argb[pixel * 4 + 0], rgba[pixel * 4 + 3]) << pixel;
    EXPECT_EQ(argb[pixel * 4 + 1], rgba[pixel * 4 + 0]) << pixel;
    EXPECT_EQ(argb[pixel * 4 + 2], rgba[pixel * 4 + 1]) << pixel;
    EXPECT_EQ(argb[pixel * 4 + 3], rgba[pixel * 4 + 2]) << pixel;
  }
  g_variant_unref(data);
  g_variant_unref(first);
  g_variant_unref(pixmaps);
  g_variant_dict_clear(&dict);
  g_variant_unref(props);
  g_variant_unref(all);

  // A panel's primary click.
  GVariant* activated = call_sync(*service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                  g_variant_new("(ii)", 1234, 1070), nullptr);
  if (activated) g_variant_unref(activated);
  // The coordinates given to Activate appear unchanged in the icon event line.
  EXPECT_TRUE(harness->wait_for("icon main kind=0 button=0 state=0 x=1234 y=1070"))
      << ::testing::PrintToString(harness->lines());

  // The menu as dbusmenu lays it out: the items in order, separators between.
  GVariant* layout = call_sync(*service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> entries;
  std::map<std::string, gint32> ids;
  // Each child is a variant holding (id, properties, children); separators become "-", labelled
  // items their label, kept with the id for the click below.
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* child_props = g_variant_get_child_value(child, 1);
    GVariantDict pd;
    g_variant_dict_init(&pd, child_props);
    const char* value = nullptr;
    if (g_variant_dict_lookup(&pd, "type", "&s", &value) && std::string_view(value) == "separator") {
      entries.emplace_back("-");
    } else if (g_variant_dict_lookup(&pd, "label", "&s", &value)) {
      entries.emplace_back(value);
      ids[value] = id;
    }
    g_variant_dict_clear(&pd);
    g_variant_unref(child_props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(entries, (std::vector<std::string>{"Sign in", "Sign out", "-", "Pause", "Open Dashboard\u2026", "-",
                                               "Quit Corvane"}));

  ASSERT_TRUE(ids.contains("Pause"));
  // A dbusmenu Event with the Pause item's id and "clicked"; the data and timestamp are zero.
  GVariant* clicked = call_sync(*service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", ids["Pause"], "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (clicked) g_variant_unref(clicked);
  EXPECT_TRUE(harness->wait_for("menu pause")) << ::testing::PrintToString(harness->lines());
}

// ------------------------------------------------------------------ start-up order

const Harness::Options WINDOW_ONLY{{}, {{"CORVANE_HARNESS_WINDOW_ONLY", "1"}}, {}};
// The line setup prints after placing, sizing, showing and focusing the popup while it still has
// no page.
constexpr const char* EARLY_WINDOW_OPERATIONS =
    "early page=false monitor=yes resized=true moved=true shown=true focused=true visible=true";

// Whether the harness's popup has its page, asked until it has.
bool page_comes(Harness& harness) {
  // Each attempt asks again, and eventually repeats until the answer is "page yes".
  return eventually([&] {
    harness.send("page");
    return harness.wait_for("page ") == "page yes";
  });
}

TEST(DesktopShell, PageIsMadeOnlyOnceTheTrayIsRegistered) {
  // The panel keeps the registration unanswered until released.
  Watcher watcher(true);
  Harness harness(WINDOW_ONLY);
  ASSERT_TRUE(harness.wait_for("ready")) << ::testing::PrintToString(harness.lines());
  // Setup placed and showed the popup while it had no page.
  EXPECT_TRUE(harness.saw(EARLY_WINDOW_OPERATIONS)) << ::testing::PrintToString(harness.lines());
  ASSERT_TRUE(watcher.wait_registration(1));
  harness.send("page");
  // While the registration stays unanswered the popup still has no page.
  EXPECT_EQ(harness.wait_for("page "), "page no");

  // Answering the registration lets the page be made.
  watcher.release();
  EXPECT_TRUE(page_comes(harness)) << ::testing::PrintToString(harness.lines());
  harness.send("hints");
  const auto hints = harness.wait_for("hints ");
  ASSERT_TRUE(hints);
  // The popup shown during setup is still visible once its page exists.
  EXPECT_EQ(json::parse(hints->substr(6))["visible"], true);
}

TEST(DesktopShell, PageIsMadeWithoutAPanelOrABus) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
  };
  // With no watcher, or no bus at all, the page must still be made rather than wait for a
  // registration.
  const Case cases[] = {
      {"no watcher on the bus", {{"CORVANE_HARNESS_WINDOW_ONLY", "1"}}},
      {"no session bus",
       {{"CORVANE_HARNESS_WINDOW_ONLY", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
  };
  for (const auto& c : cases) {
    Harness harness({{}, c.env, {}});
    ASSERT_TRUE(harness.wait_for("ready")) << c.what << ::testing::PrintToString(harness.lines());
    EXPECT_TRUE(harness.saw(EARLY_WINDOW_OPERATIONS)) << c.what << ::testing::PrintToString(harness.lines());
    EXPECT_TRUE(page_comes(harness)) << c.what << ::testing::PrintToString(harness.lines());
    harness.send("exit 0");
    EXPECT_EQ(harness.wait_exit(), 0) << c.what;
  }
}

// ------------------------------------------------------------------ process

TEST(DesktopShell, SecondLaunchHandsOverAndExitsZero) {
  auto first = start_ready();
  // A second instance with two arguments and working folder /tmp; it hands them to the first and
  // exits 0 without running setup.
  Harness second({{"--from-second", "two words"}, {}, "/tmp"});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_FALSE(second.saw("ready"));
  const auto line = first->wait_for("second ");
  ASSERT_TRUE(line) << ::testing::PrintToString(first->lines());
  const auto got = json::parse(line->substr(7));
  EXPECT_EQ(got["cwd"], "/tmp");
  // args[0] is the program itself, so there are three entries.
  ASSERT_EQ(got["args"].size(), 3u);
  EXPECT_EQ(got["args"][1], "--from-second");
  EXPECT_EQ(got["args"][2], "two words");
}

TEST(DesktopShell, FailedSetupEndsTheProgramWithItsMessage) {
  Harness harness({{}, {{"CORVANE_HARNESS_FAIL_SETUP", "1"}}, {}});
  // A failed setup ends the program with status 101 and this message.
  EXPECT_EQ(harness.wait_exit(), 101);
  EXPECT_TRUE(harness.saw("Failed to setup app: error encountered during setup hook: harness asked to fail"))
      << ::testing::PrintToString(harness.lines());
  EXPECT_FALSE(harness.saw("ready"));
}

TEST(DesktopShell, StartsUnguardedWithoutASessionBus) {
  Harness harness({{}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, {}});
  EXPECT_TRUE(harness.wait_for("ready")) << ::testing::PrintToString(harness.lines());
  // Without a bus the shell starts anyway and prints this note instead of guarding against a
  // second launch.
  EXPECT_TRUE(harness.saw("[corvane-desktop] no D-Bus session bus")) << ::testing::PrintToString(harness.lines());
  harness.send("exit 0");
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(DesktopShell, ScreenshotOfThePopupShowingThePage) {
  auto harness = start_ready();
  harness->send("show");
  harness->send("focus");
  EXPECT_TRUE(eventually([&] { return harness->saw("handled cmd_get_status"); }));
  // The picture is taken once the first status is in the header and a frame with
  // it has been drawn.
  const auto xid = hints(*harness)["xid"].get<unsigned long>();
  EXPECT_TRUE(eventually([&] { return window_viewable(xid); }));
  EXPECT_EQ(page_result(*harness,
                        "new Promise(resolve => { const check = () => {"
                        " const label = document.querySelector('.hdr .label');"
                        " if (!label || label.textContent.trim() === '') return setTimeout(check, 50);"
                        " requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))); }; check(); })"),
            (json{{"ok", true}}));
  // The screenshot goes to the artifact folder, replacing any earlier one.
  const auto path = artifact_dir() / "desktop-popup.png";
  std::filesystem::remove(path);
  // import grabs the top-left 400x400 of the root window into that file.
  run_command(fmt::format("import -window root -crop 400x400+0+0 '{}'", path.string()));
  ASSERT_TRUE(std::filesystem::exists(path));
  // More than 1000 bytes rules out an empty capture.
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  // The web view keeps its own data under the local data folder, named by the identifier.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(std::getenv("XDG_STATE_HOME")) / build::APP_IDENTIFIER));
  std::cout << "screenshot: " << path.string() << "\n";
}


// ------------------------------------------------------------------ hostile pages

// An HTTP server on 127.0.0.1 that serves one page for every path and writes down the
// paths asked for.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string page) : m_page(std::move(page)) {
    // Binds port 0 on loopback so the kernel picks a free port, read back with getsockname; a
    // failure only adds a test failure.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_socket, 8) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "loopback server did not start";
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // m_stop ends serve's loop within one 100 ms poll; the socket is closed only after the thread
    // has gone.
    m_stop = true;
    m_thread.join();
    ::close(m_socket);
  }

  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }

  // Whether any request came within `timeout`.
  bool wait_request(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate makes the wait return early as soon as any path is recorded.
    return m_changed.wait_for(lock, timeout, [this] { return !m_paths.empty(); });
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(m_mutex);
    return m_paths;
  }

 private:
  // Handles one connection at a time: reads until the head ends or the peer stops, records the
  // target between the first two spaces, wakes waiters, sends the page and closes.
  void serve() {
    while (!m_stop) {
      pollfd waiting{m_socket, POLLIN, 0};
      // The 100 ms poll lets the loop see m_stop even when no connection arrives.
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const auto start = request.find(' ');
      const auto end = request.find(' ', start + 1);
      {
        std::lock_guard lock(m_mutex);
        // A request with no space is recorded whole.
        m_paths.push_back(start == std::string::npos ? request : request.substr(start + 1, end - start - 1));
      }
      m_changed.notify_all();
      // Content-Length and Connection: close tell the client where the body ends.
      const std::string reply = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
          m_page.size(), m_page);
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string m_page;
  int m_socket = -1;
  int m_port = 0;
  // Atomic because the test thread sets it while serve reads it.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_paths;
};

// How long a refused frame or navigation is given to reach the server anyway; when
// it is let through it arrives well within this.
constexpr auto REFUSED_GRACE = 5s;

// A page that calls one of the program's commands straight through the message
// handler and tells its parent what came back.
constexpr const char* CALLING_PAGE =
    "<!doctype html><title>remote</title><script>"
    "window.webkit.messageHandlers.corvane.postMessage(JSON.stringify({cmd: 'cmd_echo', args: {from: 'frame'}}))"
    ".then(r => parent.postMessage('answer ' + r, '*'), e => parent.postMessage('error ' + e, '*'));"
    "</script>";

TEST(DesktopShell, RemoteFrameInsideTheLocalPageIsRefused) {
  LoopbackServer server(CALLING_PAGE);
  auto harness = start_ready();
  harness->send(fmt::format(
      "eval window.addEventListener('message', e => {{ document.title = 'frame said ' + e.data; }});"
      " const f = document.createElement('iframe'); f.src = '{}'; document.body.appendChild(f);",
      server.url("/frame.html")));
  // No request within the grace period means the frame was never fetched.
  EXPECT_FALSE(server.wait_request(REFUSED_GRACE)) << ::testing::PrintToString(server.paths());
  // Nor did any answer from the frame reach the parent page.
  EXPECT_FALSE(harness->wait_for("title frame said", 2s)) << ::testing::PrintToString(harness->lines());
  EXPECT_FALSE(harness->saw("handled cmd_echo"));
  // The page itself is unharmed.
  EXPECT_EQ(page_result(*harness, "window.__CORVANE_IPC__.invoke('cmd_echo', {n: 1})"), (json{{"ok", {{"n", 1}}}}));
}

TEST(DesktopShell, PageCannotNavigateOrOpenWindowsAwayFromTheLocalOrigin) {
  LoopbackServer server(CALLING_PAGE);
  auto harness = start_ready();
  // A plain link click (not one for a new tab, which goes to the opener), a script
  // navigation, a new window and a form.
  harness->send(fmt::format(
      "eval (() => {{"
      " const a = document.createElement('a'); a.href = '{}'; document.body.appendChild(a);"
      " a.dispatchEvent(new MouseEvent('click', {{bubbles: true, cancelable: true, button: 0}}));"
      " window.open('{}');"
      " const form = document.createElement('form'); form.method = 'get'; form.action = '{}';"
      " document.body.appendChild(form); form.submit();"
      " location.href = '{}';"
      "}})()",
      server.url("/link.html"), server.url("/window.html"), server.url("/form.html"), server.url("/location.html")));
  EXPECT_FALSE(server.wait_request(REFUSED_GRACE)) << ::testing::PrintToString(server.paths());
  EXPECT_FALSE(harness->saw("loaded http:"));
  // After all four attempts the page is still on the local origin, and its calls still work.
  EXPECT_EQ(page_result(*harness, "location.href"), (json{{"ok", "corvane://localhost/index.html"}}));
  EXPECT_EQ(page_result(*harness, "window.__CORVANE_IPC__.invoke('cmd_echo', {n: 2})"), (json{{"ok", {{"n", 2}}}}));
}

TEST(DesktopShell, CallsWithoutTheKeyOrPastTheLimitsAreRefused) {
  auto harness = start_ready();
  // Straight to the message handler, as a script other than the shell's would.
  const auto raw = [&](const std::string& message) {
    return page_result(*harness, "window.webkit.messageHandlers.corvane.postMessage(" + message +
                                     ").then(r => JSON.parse(r)).then(r => r.ok ? r.value : Promise.reject(r.error))");
  };
  // A JavaScript expression for 100,000 '[' followed by 100,000 ']', arrays nested that deep.
  const std::string deep = "'['.repeat(100000) + ']'.repeat(100000)";
  struct Case {
    std::string message;
    json expected;
  };
  // A missing, wrong or empty key is refused alike; too deep JSON and a message that is not a
  // string are malformed.
  const std::vector<Case> cases = {
      {"JSON.stringify({cmd: 'cmd_echo', args: {}})", json{{"err", "page call refused"}}},
      {"JSON.stringify({key: 'guess', cmd: 'cmd_echo', args: {}})", json{{"err", "page call refused"}}},
      {"JSON.stringify({key: '', cmd: 'plugin:window|set_size', args: {width: 10, height: 10}})",
       json{{"err", "page call refused"}}},
      // An unknown command nested 100,000 deep: refused without building it.
      {"'{\"cmd\": \"cmd_nope\", \"args\": ' + " + deep + " + '}'", json{{"err", "malformed page call"}}},
      {"'[' + " + deep + " + ']'", json{{"err", "malformed page call"}}},
      {"{cmd: 'cmd_echo', args: {}}", json{{"err", "malformed page call"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw(c.message), c.expected) << c.message;
  }
  // Through the shell's own script, too deep is still refused and nothing breaks.
  const auto nested = page_result(*harness, "window.__CORVANE_IPC__.invoke('cmd_echo', JSON.parse(" + deep + "))");
  EXPECT_TRUE(nested.contains("err")) << nested;
  EXPECT_EQ(page_result(*harness, "window.__CORVANE_IPC__.invoke('cmd_echo', {n: 3})"), (json{{"ok", {{"n", 3}}}}));
  const auto lines = harness->lines();
  // Only the {n: 3} call reaches the handler.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "handled cmd_echo"), 1) << ::testing::PrintToString(lines);
  EXPECT_FALSE(harness->saw("handled cmd_nope"));
}

TEST(DesktopShell, PageScriptsCannotSeeTheShellsMessages) {
  auto harness = start_ready();
  // Everything a later script could replace on the way from invoke() to the handler.
  harness->send(
      "eval window.__seen = []; const seen = (what, v) => { window.__seen.push(what + ' ' + String(v)); };"
      " const stringify = JSON.stringify; JSON.stringify = function (v) { seen('stringify', stringify(v)); return stringify.apply(JSON, arguments); };"
      " Object.prototype.toJSON = function () { seen('toJSON', Object.keys(this)); return this; };"
      " const handler = window.webkit.messageHandlers.corvane; const post = handler.postMessage;"
      " try { handler.postMessage = function (m) { seen('postMessage', m); return post.call(handler, m); }; } catch (e) {}"
      " const bind = Function.prototype.bind; Function.prototype.bind = function () { seen('bind', this); return bind.apply(this, arguments); };"
      " const call = Function.prototype.call; Function.prototype.call = function (self, m) { seen('call', m); return call.apply(this, arguments); };"
      " document.title = 'replaced';");
  ASSERT_TRUE(harness->wait_for("title replaced"));
  // With all of those replaced, the shell's call still returns its answer.
  EXPECT_EQ(page_result(*harness, "window.__CORVANE_IPC__.invoke('cmd_echo', {n: 4}).then(v => v.n)"), (json{{"ok", 4}}));
  // No record names the command or a key, so none of the replaced functions saw the shell's
  // message; toJSON is removed before the check.
  EXPECT_EQ(page_result(*harness, "(delete Object.prototype.toJSON,"
                                  " window.__seen.filter(s => s.includes('cmd_echo') || s.includes('key')))"),
            (json{{"ok", json::array()}}));
}

}  // namespace
}  // namespace corvane::desktop_test
