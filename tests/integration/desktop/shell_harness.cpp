// A small program on the real desktop shell, driven by the backend tests: it prints
// what reaches its handlers as lines on standard output and takes commands on
// standard input ("eval <script>", "load <url>", "show", "hide", "focus", "exit <code>").
// With CORVANE_HARNESS_WINDOW_ONLY its setup leaves the page alone, as the client's own
// does, and "page" tells whether the page has been made yet.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "context/app_context.hpp"
#include "context/compiled_in_assets.hpp"
#include "desktop/linux/desktop_window.hpp"
#include "shell/run_shell.hpp"

namespace {

using namespace corvane;

// Writes the text and a newline, then flushes at once, so the test reading standard output sees
// each line as soon as it is said. The size is passed explicitly, so the text needs no terminator.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What cmd_get_status answers: a signed-out status, enough for the real page to draw
// its signed-out view, unless CORVANE_HARNESS_STATUS gives another; "status <json>"
// replaces it and cmd_set_locale writes its locale, as the real commands would.
struct StatusReply {
  // Every read and write of value below takes this lock: the "status" command, cmd_get_status and
  // cmd_set_locale all go through it.
  std::mutex mutex;
  shell::Json value;
};

// A function-local static, so it is built only on the first call. CORVANE_HARNESS_STATUS is read
// and parsed as JSON at that moment only; setting it later changes nothing.
StatusReply& status_reply() {
  // The empty braces default-construct the mutex, and the immediately called lambda's result
  // becomes value.
  static StatusReply reply{{}, [] {
    if (const char* given = std::getenv("CORVANE_HARNESS_STATUS")) return shell::Json::parse(given);
    return shell::Json{{"tray", {{"kind", "LoggedOut"}}},
                       {"logged_in", false},
                       {"cli_hits", shell::Json::array()},
                       {"base_url", "https://corvane.example"},
                       {"locale", "en"}};
  }()};
  return reply;
}

// Reports the popup's window state as one JSON object. The default size (width, height) is what
// the window asks for, and it can differ from current_width and current_height, which give its
// present size.
shell::Json hints_of(desktop::DesktopWindow& window) {
  GtkWindow* w = window.gtk_window();
  int width = 0;
  int height = 0;
  // The size the window was given as its default, not the one it has now.
  gtk_window_get_default_size(w, &width, &height);
  int current_width = 0;
  int current_height = 0;
  gtk_window_get_size(w, &current_width, &current_height);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
  // Zero-initialised, so alpha is defined even before the web view fills it in.
  GdkRGBA background{};
  webkit_web_view_get_background_color(window.web_view(), &background);
  return shell::Json{
      {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))},
      {"decorated", static_cast<bool>(gtk_window_get_decorated(w))},
      {"skip_taskbar", static_cast<bool>(gtk_window_get_skip_taskbar_hint(w))},
      {"skip_pager", static_cast<bool>(gtk_window_get_skip_pager_hint(w))},
      {"resizable", static_cast<bool>(gtk_window_get_resizable(w))},
      {"title", gtk_window_get_title(w)},
      {"width", width},
      {"height", height},
      {"current_width", current_width},
      {"current_height", current_height},
      {"rgba_visual", gtk_widget_get_visual(GTK_WIDGET(w)) == gdk_screen_get_rgba_visual(screen)},
      {"app_paintable", static_cast<bool>(gtk_widget_get_app_paintable(GTK_WIDGET(w)))},
      {"page_background_alpha", background.alpha},
      {"xid", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))))},
  };
}

// Adds a GLib watch on descriptor 0, so commands are read by the main loop between its other
// events, one line per callback. A reply, if any, goes out through say.
void watch_stdin(shell::App& app) {
  GIOChannel* in = g_io_channel_unix_new(0);
  struct Ctx {
    shell::App* app;
  };
  // Kept on the heap because the callback receives only a gpointer and runs long after watch_stdin
  // has returned.
  auto* ctx = new Ctx{&app};
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](GIOChannel* channel, GIOCondition condition, gpointer data) -> gboolean {
        auto* ctx = static_cast<Ctx*>(data);
        auto& app = *ctx->app;
        gchar* raw = nullptr;
        gsize length = 0;
        // No full line came. On hang-up (the test closed stdin) the app is asked to exit with code
        // 0 and the watch is removed; otherwise the watch stays for the next line.
        if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL || raw == nullptr) {
          if (condition & G_IO_HUP) {
            app.request_exit(0);
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        }
        // Copies exactly length bytes before g_free releases the buffer that read_line allocated.
        std::string line(raw, length);
        g_free(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Looked up again for each command. If the window is absent or is not a DesktopWindow,
        // popup is null and every popup verb below is ignored without output.
        auto popup = std::dynamic_pointer_cast<desktop::DesktopWindow>(app.get_window("popup"));
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "eval" && popup) {
          popup->evaluate(rest);
        } else if (verb == "load" && popup) {
          popup->load(rest);
        } else if (verb == "show" && popup) {
          popup->show();
        } else if (verb == "hide" && popup) {
          popup->hide();
        } else if (verb == "focus" && popup) {
          popup->set_focus();
        } else if (verb == "hints" && popup) {
          say("hints " + shell::dump_json(hints_of(*popup)));
        } else if (verb == "move" && popup) {
          // "move 10 20" splits at the space in rest into x=10 and y=20.
          const auto sep = rest.find(' ');
          popup->set_position({std::stoi(rest.substr(0, sep)), std::stoi(rest.substr(sep + 1))});
        } else if (verb == "offthread" && popup) {
          // Window operations from a worker thread, as a task would make them.
          std::thread([popup] {
            // The thread holds its own copy of popup, so the window object stays alive while it
            // runs. An empty size prints as 0x0, and an absent or empty monitor prints as "none".
            const auto size = popup->outer_size();
            const auto monitor = popup->current_monitor();
            const auto moved = popup->set_position({40, 50});
            const auto visible = popup->is_visible();
            say(fmt::format("offthread size={}x{} monitor={} moved={} visible={}", size ? size->width : 0,
                            size ? size->height : 0,
                            monitor && *monitor ? fmt::format("{},{},{}x{}", (*monitor)->position.x,
                                                              (*monitor)->position.y, (*monitor)->size.width,
                                                              (*monitor)->size.height)
                                                : "none",
                            static_cast<bool>(moved), visible && *visible));
          }).detach();
        } else if (verb == "status") {
          // Needs no popup. It replaces the whole reply, which the next cmd_get_status returns.
          auto& reply = status_reply();
          std::lock_guard lock(reply.mutex);
          reply.value = shell::Json::parse(rest);
          say("status set");
        } else if (verb == "page" && popup) {
          say(popup->has_page() ? "page yes" : "page no");
        } else if (verb == "exit") {
          // The exit code is parsed from rest. A verb matching no branch, or a popup verb without
          // a popup, produces no line.
          app.request_exit(std::stoi(rest));
        }
        return G_SOURCE_CONTINUE;
      },
      ctx);
}

// Declared ahead because both paths of setup end in it.
TextResult finish_setup(shell::App& app);

// Serves as the shell's setup callback. A string result is a failure text, and an empty result
// means success. The CORVANE_HARNESS_FAIL_SETUP check comes first, so a failed setup is seen
// before any window is touched.
TextResult setup(shell::App& app) {
  if (std::getenv("CORVANE_HARNESS_FAIL_SETUP")) {
    return std::string("harness asked to fail");
  }
  auto popup = std::dynamic_pointer_cast<desktop::DesktopWindow>(app.get_window("popup"));
  if (!popup) return std::string("no popup window");
  // Makes the client's early window calls and reports each result on one "early" line. It then
  // skips the hints, signal hooks, user style and focus events, and goes straight to the tray and
  // stdin.
  if (std::getenv("CORVANE_HARNESS_WINDOW_ONLY")) {
    // What the client's setup does with the popup, before its page exists.
    const bool had_page = popup->has_page();
    const auto monitor = popup->current_monitor();
    const auto resized = popup->set_size({330, 310});
    const auto moved = popup->set_position({60, 70});
    const auto shown = popup->show();
    const auto focused = popup->set_focus();
    const auto visible = popup->is_visible();
    say(fmt::format("early page={} monitor={} resized={} moved={} shown={} focused={} visible={}", had_page,
                    monitor && *monitor ? "yes" : "no", static_cast<bool>(resized), static_cast<bool>(moved),
                    static_cast<bool>(shown), static_cast<bool>(focused), visible && *visible));
    return finish_setup(app);
  }
  // Printed once, before the page has loaded.
  say("hints " + shell::dump_json(hints_of(*popup)));

  // Each title change becomes a line. A null title prints as "title " with nothing after it.
  g_signal_connect(popup->web_view(), "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(view);
                     say(std::string("title ") + (title ? title : ""));
                   }),
                   nullptr);
  g_signal_connect(popup->web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     // Only the finished load is reported, with the URI it ended on.
                     if (event == WEBKIT_LOAD_FINISHED) say(std::string("loaded ") + webkit_web_view_get_uri(view));
                   }),
                   nullptr);
  if (const char* css = std::getenv("CORVANE_HARNESS_USER_STYLE")) {
    // A style of the test's own under the page's, in place before the page loads.
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    // The sheet goes to the view's user content manager before any page load, so it applies from
    // the first load.
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(popup->web_view()), sheet);
    // Drops the reference this function got by creating the sheet.
    webkit_user_style_sheet_unref(sheet);
  }
  popup->on_window_event([](const shell::WindowEvent& event) {
    // Only focus changes are reported, as "focus in" or "focus out"; every other window event is
    // ignored.
    if (event.kind == shell::WindowEvent::Kind::Focused) say(event.focused ? "focus in" : "focus out");
  });

  return finish_setup(app);
}

// The shared tail of both setup paths. It builds the menu, creates tray "main", then starts
// reading stdin and says "ready". Since "ready" comes last, a test that waits for it knows the
// tray exists and that commands will be read. A menu or tray error returns its text before stdin
// is watched.
TextResult finish_setup(shell::App& app) {
  auto menu = shell::Menu::create({shell::MenuItem{"login", "Sign in"}, shell::MenuItem{"logout", "Sign out"},
                                   shell::MenuSeparator{}, shell::MenuItem{"pause", "Pause"},
                                   shell::MenuItem{"dashboard", "Open Dashboard\u2026"}, shell::MenuSeparator{},
                                   shell::MenuItem{"quit", "Quit Corvane"}});
  if (!menu) return menu.error().text();
  shell::TraySpec spec;
  spec.id = "main";
  spec.icon = app.default_window_icon();
  spec.tooltip = "Corvane";
  spec.menu = std::move(*menu);
  // Prints the chosen item's id, for example "menu quit".
  spec.on_menu_event = [](shell::App&, const shell::MenuEvent& event) { say("menu " + event.id); };
  spec.on_icon_event = [](shell::Tray& tray, const shell::TrayIconEvent& event) {
    // Kind, button and state are printed as their integer values.
    say(fmt::format("icon {} kind={} button={} state={} x={} y={}", tray.id(), static_cast<int>(event.kind),
                    static_cast<int>(event.button), static_cast<int>(event.state), event.x, event.y));
  };
  auto tray = app.create_tray(std::move(spec));
  if (!tray) return tray.error().text();

  watch_stdin(app);
  say("ready");
  return {};
}

// Answers commands from the page. Every command, known or not, is first announced as "handled
// <name>". Unknown commands return false without a reply.
bool handle(shell::App& app, shell::Invocation& call) {
  say("handled " + call.command());
  if (call.command() == "cmd_echo") {
    // Answers with the arguments unchanged.
    call.reply(call.args());
    return true;
  }
  if (call.command() == "cmd_get_status") {
    auto& reply = status_reply();
    std::lock_guard lock(reply.mutex);
    call.reply(reply.value);
    return true;
  }
  if (call.command() == "cmd_set_locale") {
    auto& reply = status_reply();
    std::lock_guard lock(reply.mutex);
    // Stores the argument's locale, or JSON null when it has none, so a later cmd_get_status shows
    // it.
    reply.value["locale"] = call.args().value("locale", shell::Json());
    call.reply(nullptr);
    return true;
  }
  if (call.command() == "cmd_later") {
    // Answered from another thread, as the task commands are.
    std::thread([moved = std::move(call)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      moved.reply("later");
    }).detach();
    return true;
  }
  if (call.command() == "cmd_fail") {
    call.reject("it failed");
    return true;
  }
  if (call.command() == "cmd_emit") {
    // JSON null when the arguments carry no payload.
    const auto payload = call.args().contains("payload") ? call.args()["payload"] : shell::Json(nullptr);
    // Emitted from another thread, as the status bridge does.
    auto handle = app.handle();
    // The join means emit has returned before the command's reply below is sent.
    std::thread([handle, payload] { (void)handle->emit("tray_state_changed", payload); }).join();
    call.reply(nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main() {
  // Builds the application context from the assets compiled into the program. On failure it prints
  // the reason and returns 101 without starting the shell.
  auto context = context::build_app_context(context::compiled_in_assets());
  if (!context) {
    say("context failed: " + context.error().text());
    return 101;
  }
  shell::AppCallbacks callbacks;
  callbacks.on_second_instance = [](shell::App&, const std::vector<std::string>& args, const std::string& cwd) {
    // Prints the second instance's arguments and working folder as JSON.
    say("second " + shell::dump_json(shell::Json{{"args", args}, {"cwd", cwd}}));
  };
  callbacks.link_interception = shell::LinkInterception::On;
  callbacks.setup = setup;
  callbacks.on_invoke = handle;
  const int code = shell::run_shell(std::make_unique<context::AppContext>(std::move(*context)), std::move(callbacks));
  // The shell's exit code is both printed as "exit N" and returned, so a test sees it on stdout
  // and in the process status.
  say(fmt::format("exit {}", code));
  return code;
}
