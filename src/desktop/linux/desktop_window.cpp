#include "desktop/linux/desktop_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "desktop/linux/desktop_app.hpp"
#include "desktop/linux/main_thread.hpp"
#include "os/linux/glib_ptr.hpp"
#include "shell/page_call.hpp"
#include "shell/page_origin.hpp"

namespace corvane::desktop {

using shell::ShellError;

namespace {

constexpr const char* MESSAGE_HANDLER = "corvane";

std::int32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint32_t to_physical_size(int logical, double scale) {
  return logical <= 0 ? 0u : static_cast<std::uint32_t>(std::lround(logical * scale));
}

using ReplyPtr = os::glib_ptr<WebKitScriptMessageReply, &webkit_script_message_reply_unref>;
using ContextPtr = os::glib_ptr<JSCContext>;

// Answers one page call through the message's reply object. The WebKit objects are
// touched on the main thread only, whichever thread answers: they travel there as
// plain pointers, since a posted task must be copyable, and are owned again on arrival.
class WebResponder final : public shell::Responder {
 public:
  WebResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(os::glib_ref(context)) {}

  ~WebResponder() override {
    if (m_reply) {
      main_thread().post([reply = m_reply.release(), context = m_context.release()] {
        const ContextPtr owned_context(context);
        const ReplyPtr owned_reply(reply);
      });
    }
  }

  void respond(shell::InvokeResult result) override {
    auto text = shell::encode_page_reply(result);
    main_thread().post([reply = m_reply.release(), context = m_context.release(), text = std::move(text)] {
      const ContextPtr owned_context(context);
      const ReplyPtr owned_reply(reply);
      const os::glib_ptr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }

 private:
  ReplyPtr m_reply;
  ContextPtr m_context;
};

}  // namespace

DesktopWindow::DesktopWindow(DesktopApp& app, std::string label, std::string page_call_key)
    : shell::Window(std::move(label), main_thread()), m_app(app), m_page_call_key(std::move(page_call_key)) {}

std::shared_ptr<DesktopWindow> DesktopWindow::create(DesktopApp& app, const context::WindowConfig& config,
                                                     WebKitWebContext* web_context, const std::string& ipc_script,
                                                     shell::LinkInterception links, std::string page_call_key) {
  std::shared_ptr<DesktopWindow> window(new DesktopWindow(app, config.label, std::move(page_call_key)));
  window->build(config, web_context, ipc_script, links);
  return window;
}

DesktopWindow::~DesktopWindow() {
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_web_view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_web_view), this);
    gtk_widget_destroy(GTK_WIDGET(m_window));
  }
}

void DesktopWindow::build(const context::WindowConfig& config, WebKitWebContext* web_context,
                          const std::string& ipc_script, shell::LinkInterception links) {
  m_resizable = config.resizable;
  m_maximizable = config.maximizable;
  init(web_context, ipc_script, links);
  apply_settings(config);
  show_page(config);
}

// The widgets come first and bare: every setting after this works on a window and a
// page that exist, and the page-call handler is in place before any page can load.
void DesktopWindow::init(WebKitWebContext* web_context, const std::string& ipc_script,
                         shell::LinkInterception links) {
  // GTK holds the toplevel itself until the destructor destroys it.
  m_window = GTK_WINDOW(gtk_application_window_new(m_app.gtk_application()));
  const os::glib_ptr<WebKitUserContentManager> contents(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(contents.get(), MESSAGE_HANDLER, nullptr);
  g_signal_connect(contents.get(), "script-message-with-reply-received::corvane", G_CALLBACK(on_script_message), this);
  // Only the top frame gets the script, and with it the key: a frame inside the page,
  // wherever it comes from, has no way to make a call the shell takes.
  const std::string wrapped =
      shell::wrap_injected_script(ipc_script, m_page_call_key, links == shell::LinkInterception::On);
  const os::glib_ptr<WebKitUserScript, &webkit_user_script_unref> script(
      webkit_user_script_new(wrapped.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(contents.get(), script.get());

  // The view takes its own reference to the content manager; the view itself stays
  // floating until the window takes it in show_page().
  m_web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", contents.get(), nullptr));
}

// What the window definition asks of the window and the page. All of it comes before
// the window is realised, since a window's visual can be chosen only until then.
void DesktopWindow::apply_settings(const context::WindowConfig& config) {
  GtkWidget* widget = GTK_WIDGET(m_window);
  gtk_window_set_title(m_window, config.title.c_str());
  gtk_window_set_default_size(m_window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  gtk_window_set_resizable(m_window, config.resizable);
  gtk_window_set_decorated(m_window, config.decorations);
  gtk_window_set_keep_above(m_window, config.always_on_top);
  gtk_window_set_keep_below(m_window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(m_window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(m_window, config.skip_taskbar);
  gtk_window_set_accept_focus(m_window, config.focusable);
  gtk_window_set_focus_on_map(m_window, config.focus);
  gtk_window_set_deletable(m_window, config.closable);
  gtk_window_set_position(m_window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (config.x && config.y) {
    gtk_window_move(m_window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  }
  if (config.transparent) {
    gtk_widget_set_app_paintable(widget, TRUE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
  }

  WebKitSettings* settings = webkit_web_view_get_settings(m_web_view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  // The page is small and mostly still: drawing it in software is quicker here than
  // bringing up GPU compositing, takes about half the web process's memory, and
  // avoids the blank or black windows GPU compositing gives on some NVIDIA drivers,
  // KWin set-ups and virtual machines. Nothing is lost: the panel's backdrop blur has
  // nothing behind it to blur, as the window's backdrop is transparent.
#ifndef CORVANE_WEBKIT_DEFAULT_POLICY  // defined only in the benchmarks' comparison build
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  if (config.user_agent) {
    webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  }
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_web_view, &clear);
  }
}

// Puts the page into the window and starts loading it; the window itself stays hidden
// until the caller shows it. It is realised here all the same, so that the calls the
// setup hook makes before the first show (position, monitor) find its native window.
// The signals are connected before the load so that none of its events is missed.
void DesktopWindow::show_page(const context::WindowConfig& config) {
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view));
  gtk_widget_show(GTK_WIDGET(m_web_view));

  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(m_web_view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);

  gtk_widget_realize(GTK_WIDGET(m_window));

  if (config.url.kind == context::WindowUrl::Kind::App) {
    std::string path = config.url.value;
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    load(std::string(shell::LOCAL_ORIGIN) + path);
  } else {
    load(config.url.value);
  }
}

void DesktopWindow::load(const std::string& url) {
  // An address the program itself asks for is its own choice; only what the page
  // navigates to is judged.
  if (!shell::is_local_page_url(url)) m_program_loads.push_back(url);
  webkit_web_view_load_uri(m_web_view, url.c_str());
}

bool DesktopWindow::take_program_load(const std::string& url) {
  const auto it = std::find(m_program_loads.begin(), m_program_loads.end(), url);
  if (it == m_program_loads.end()) return false;
  m_program_loads.erase(it);
  return true;
}

void DesktopWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(m_web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

access::CallSite DesktopWindow::call_site() const {
  const char* uri = webkit_web_view_get_uri(m_web_view);
  std::string url = uri ? uri : "";
  const auto page = shell::is_local_page_url(url) ? access::PageKind::Local : access::PageKind::Remote;
  return access::CallSite{label(), label(), page, std::move(url)};
}

double DesktopWindow::scale() const { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window))); }

Result<bool, ShellError> DesktopWindow::is_visible_impl() {
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window)));
}

std::optional<GdkRectangle> DesktopWindow::frame_extents() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(m_window))) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return frame;
}

Result<shell::PhysicalSize, ShellError> DesktopWindow::outer_size_impl() {
  const double s = scale();
  if (const auto frame = frame_extents()) {
    return shell::PhysicalSize{to_physical_size(frame->width, s), to_physical_size(frame->height, s)};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(m_window, &width, &height);
  return shell::PhysicalSize{to_physical_size(width, s), to_physical_size(height, s)};
}

GdkMonitor* DesktopWindow::monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
  GdkMonitor* monitor = nullptr;
  if (gdk) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

Result<std::optional<shell::Monitor>, ShellError> DesktopWindow::current_monitor_impl() {
  GdkMonitor* monitor = this->monitor();
  if (!monitor) return std::optional<shell::Monitor>();
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const double s = gdk_monitor_get_scale_factor(monitor);
  shell::Monitor out;
  out.position = {to_physical(area.x, s), to_physical(area.y, s)};
  out.size = {to_physical_size(area.width, s), to_physical_size(area.height, s)};
  out.scale_factor = s;
  return std::optional<shell::Monitor>(out);
}

Result<void, ShellError> DesktopWindow::set_position_impl(shell::PhysicalPosition position) {
  const double s = scale();
  gtk_window_move(m_window, static_cast<int>(std::floor(position.x / s)), static_cast<int>(std::floor(position.y / s)));
  return {};
}

Result<void, ShellError> DesktopWindow::show_impl() {
  gtk_widget_show(GTK_WIDGET(m_window));
  return {};
}

Result<void, ShellError> DesktopWindow::hide_impl() {
  gtk_widget_hide(GTK_WIDGET(m_window));
  return {};
}

Result<void, ShellError> DesktopWindow::unminimize_impl() {
  gtk_window_deiconify(m_window);
  return {};
}

Result<void, ShellError> DesktopWindow::set_focus_impl() {
  gtk_window_present_with_time(m_window, gtk_get_current_event_time());
  return {};
}

Result<shell::ResizedFrame, ShellError> DesktopWindow::set_size_impl(shell::LogicalSize size) {
  const auto clamp = [](double v) {
    return static_cast<int>(std::clamp(std::lround(v), 1L, static_cast<long>(std::numeric_limits<std::int16_t>::max())));
  };
  const int width = clamp(size.width);
  const int height = clamp(size.height);

  // The outer rectangle after the resize: the frame around the content, if the
  // window has one, keeps its thickness. GTK applies the resize later, so the
  // window cannot be asked for its new size yet.
  int x = 0;
  int y = 0;
  gtk_window_get_position(m_window, &x, &y);
  int border_w = 0;
  int border_h = 0;
  if (const auto frame = frame_extents()) {
    int current_w = 0;
    int current_h = 0;
    gtk_window_get_size(m_window, &current_w, &current_h);
    border_w = std::max(0, frame->width - current_w);
    border_h = std::max(0, frame->height - current_h);
  }
  gtk_window_resize(m_window, width, height);

  const double s = scale();
  auto monitor = current_monitor_impl();
  if (!monitor) return monitor.error();
  return shell::ResizedFrame{{to_physical(x, s), to_physical(y, s)},
                             {to_physical_size(width + border_w, s), to_physical_size(height + border_h, s)},
                             *monitor};
}

Result<void, ShellError> DesktopWindow::start_dragging_impl() {
  if (m_last_press.button == 0) {
    return ShellError{"no pointer press to start dragging from"};
  }
  gtk_window_begin_move_drag(m_window, static_cast<gint>(m_last_press.button), m_last_press.root_x,
                             m_last_press.root_y, m_last_press.time);
  return {};
}

Result<void, ShellError> DesktopWindow::toggle_maximize_impl() {
  if (!m_resizable || !m_maximizable) return {};
  if (gtk_window_is_maximized(m_window)) {
    gtk_window_unmaximize(m_window);
  } else {
    gtk_window_maximize(m_window);
  }
  return {};
}

gboolean DesktopWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  auto responder = std::make_shared<WebResponder>(reply, jsc_value_get_context(value));

  // The injected script sends its calls as JSON text; a value of any other kind is
  // not looked into.
  if (!jsc_value_is_string(value)) {
    responder->respond(shell::InvokeResult(boost::system::in_place_error, shell::MALFORMED_PAGE_CALL));
    return TRUE;
  }
  const os::glib_string text(jsc_value_to_string(value));
  auto decoded =
      shell::decode_page_call(text ? std::string_view(text.get()) : std::string_view(), self->m_page_call_key);
  if (!decoded) {
    responder->respond(shell::InvokeResult(boost::system::in_place_error, std::move(decoded.error())));
    return TRUE;
  }
  shell::Invocation call(std::move(decoded->command), std::move(decoded->args), self->call_site(),
                         std::move(responder));
  self->m_app.dispatch(std::move(call));
  return TRUE;
}

gboolean DesktopWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::Focused;
  event.focused = true;
  static_cast<DesktopWindow*>(data)->deliver(event);
  return FALSE;
}

gboolean DesktopWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::Focused;
  event.focused = false;
  static_cast<DesktopWindow*>(data)->deliver(event);
  return FALSE;
}

gboolean DesktopWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  const double s = self->scale();
  shell::WindowEvent moved;
  moved.kind = shell::WindowEvent::Kind::Moved;
  moved.position = {to_physical(configure->x, s), to_physical(configure->y, s)};
  self->deliver(moved);
  shell::WindowEvent resized;
  resized.kind = shell::WindowEvent::Kind::Resized;
  resized.size = {to_physical_size(configure->width, s), to_physical_size(configure->height, s)};
  self->deliver(resized);
  return FALSE;
}

gboolean DesktopWindow::on_button_press(GtkWidget*, GdkEventButton* press, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (press->type == GDK_BUTTON_PRESS && press->button == GDK_BUTTON_PRIMARY) {
    self->m_last_press = Press{press->button, static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                               press->time};
  }
  return FALSE;
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The popup is the program's only window and is never re-created, so a close
  // request from the window manager hides it; the tray brings it back.
  auto* self = static_cast<DesktopWindow*>(data);
  gtk_widget_hide(GTK_WIDGET(self->m_window));
  return TRUE;
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Asked for the top frame and for every frame inside it alike.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string url = uri ? uri : "";
      if (shell::is_local_page_url(url) || self->take_program_load(url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The popup never opens windows; links meant for a new one reach the system's
      // opener through the injected script.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void DesktopWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  if (load == WEBKIT_LOAD_COMMITTED) {
    // The new document has its own script state; subscriptions of the old one are gone.
    auto* self = static_cast<DesktopWindow*>(data);
    self->m_app.events().forget_webview(self->label());
  }
}

}  // namespace corvane::desktop
