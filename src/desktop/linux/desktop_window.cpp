#include "desktop/linux/desktop_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <gdk/gdkkeysyms.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk-layer-shell.h>

#include "desktop/linux/desktop_app.hpp"
#include "desktop/linux/glib_main_thread.hpp"

namespace corvane::desktop {

using shell::ShellError;

namespace {

std::int32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint32_t to_physical_size(int logical, double scale) {
  return logical <= 0 ? 0u : static_cast<std::uint32_t>(std::lround(logical * scale));
}

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

shell::PhysicalRect to_physical_rect(const GdkRectangle& area, double s) {
  return {{to_physical(area.x, s), to_physical(area.y, s)},
          {to_physical_size(area.width, s), to_physical_size(area.height, s)}};
}

shell::Monitor to_shell_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  const double s = gdk_monitor_get_scale_factor(monitor);
  shell::Monitor out;
  const auto full = to_physical_rect(area, s);
  out.position = full.position;
  out.size = full.size;
  out.scale_factor = s;
  out.work_area = to_physical_rect(work, s);
  out.primary = gdk_monitor_is_primary(monitor);
  return out;
}

}  // namespace

DesktopWindow::DesktopWindow(DesktopApp& app, const context::WindowConfig& config)
    : shell::Window(config.label, main_thread()), m_app(app), m_config(config) {}

std::shared_ptr<DesktopWindow> DesktopWindow::create(DesktopApp& app, const context::WindowConfig& config) {
  std::shared_ptr<DesktopWindow> window(new DesktopWindow(app, config));
  window->m_resizable = config.resizable;
  window->m_maximizable = config.maximizable;
  window->init();
  window->apply_settings(config);
  window->realize();
  return window;
}

DesktopWindow::~DesktopWindow() {
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_page) g_signal_handlers_disconnect_by_data(m_page->widget(), this);
    m_page.reset();
    gtk_widget_destroy(GTK_WIDGET(m_window));
  }
}

// The window comes first and bare: every setting after this works on a window that
// exists.
void DesktopWindow::init() {
  // GTK holds the toplevel itself until the destructor destroys it.
  m_window = GTK_WINDOW(gtk_application_window_new(m_app.gtk_application()));
  // Where the compositor offers wlr-layer-shell, the popup is a layer surface: a
  // toplevel there would be tiled, decorated and listed like any window, and could
  // not be placed at all. It must become one before it is realised.
  const bool wayland = is_wayland(gtk_widget_get_display(GTK_WIDGET(m_window)));
  m_placed_by_compositor = wayland;
  if (wayland && gtk_layer_is_supported()) {
    m_layer = true;
    gtk_layer_init_for_window(m_window);
    gtk_layer_set_layer(m_window, GTK_LAYER_SHELL_LAYER_TOP);
    // The keyboard when the user clicks into it, and a focus loss when they click
    // elsewhere, which is what hides the popup.
    gtk_layer_set_keyboard_mode(m_window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
    gtk_layer_set_namespace(m_window, g_get_prgname());
    gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
    gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  }
}

// What the window definition asks of the window. All of it comes before the window is
// realised, since a window's visual can be chosen only until then.
void DesktopWindow::apply_settings(const context::WindowConfig& config) {
  GtkWidget* widget = GTK_WIDGET(m_window);
  gtk_window_set_title(m_window, config.title.c_str());
  gtk_window_set_default_size(m_window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  if (m_placed_by_compositor) {
    // A layer surface takes its size from the size request alone; so does a window
    // that is not resizable, which is what a tiling compositor floats instead of
    // stretching it over the output.
    gtk_widget_set_size_request(widget, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    m_resizable = false;
  }
  gtk_window_set_resizable(m_window, m_resizable);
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
}

// The window stays hidden until the caller shows it. It is realised here all the same,
// so that the calls the setup hook makes before the first show (position, monitor) find
// its native window.
void DesktopWindow::realize() {
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);
  gtk_widget_realize(GTK_WIDGET(m_window));
#ifdef GDK_WINDOWING_WAYLAND
  // GTK asks a Wayland compositor for server-side decorations unless it draws its
  // own, so an undecorated toplevel would get a title bar; saying that the client
  // decorates itself leaves it bare.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
  if (!m_layer && !m_config.decorations && gdk && GDK_IS_WAYLAND_WINDOW(gdk)) gdk_wayland_window_announce_csd(gdk);
#endif
}

// The page-call handler is in place and the page's signals are connected before the
// load starts, so that none of its calls or events is missed.
void DesktopWindow::attach_page() {
  if (m_page) return;
  const auto parts = m_app.page_parts();
  m_page = DesktopPage::create(m_app, label(), m_config, parts.web_context, parts.ipc_script, parts.links,
                               parts.page_call_key);
  gtk_container_add(GTK_CONTAINER(m_window), m_page->widget());
  gtk_widget_show(m_page->widget());
  g_signal_connect(m_page->widget(), "button-press-event", G_CALLBACK(on_button_press), this);
  m_page->load_configured(m_config);
}

WebKitWebView* DesktopWindow::web_view() {
  attach_page();
  return m_page->web_view();
}

void DesktopWindow::load(const std::string& url) {
  attach_page();
  m_page->load(url);
}

void DesktopWindow::evaluate(const std::string& script) {
  attach_page();
  m_page->evaluate(script);
}

access::CallSite DesktopWindow::call_site() const {
  // A window whose page is not made yet has no address, as a page before its first load.
  if (!m_page) return access::CallSite{label(), label(), access::PageKind::Remote, ""};
  return m_page->call_site();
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
  return std::optional<shell::Monitor>(to_shell_monitor(monitor));
}

Result<std::vector<shell::Monitor>, ShellError> DesktopWindow::available_monitors_impl() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  std::vector<shell::Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(to_shell_monitor(monitor));
  }
  // A Wayland display names no primary monitor; the first output stands for it.
  if (!monitors.empty() && std::none_of(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; })) {
    monitors.front().primary = true;
  }
  return monitors;
}

shell::Positioning DesktopWindow::positioning_impl() {
  return m_layer ? shell::Positioning::Anchored : shell::Positioning::Screen;
}

void DesktopWindow::anchor_near(shell::PhysicalPosition position) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  int width = 0;
  int height = 0;
  gtk_window_get_size(m_window, &width, &height);
  // The output under the popup's centre, else under its corner, else the one it is on.
  GdkMonitor* chosen = nullptr;
  for (const bool by_centre : {true, false}) {
    for (int i = 0; i < gdk_display_get_n_monitors(display) && !chosen; ++i) {
      GdkMonitor* candidate = gdk_display_get_monitor(display, i);
      const auto m = to_shell_monitor(candidate);
      shell::PhysicalPosition point = position;
      if (by_centre) {
        point.x = to_physical(position.x + width * m.scale_factor / 2, 1);
        point.y = to_physical(position.y + height * m.scale_factor / 2, 1);
      }
      if (m.contains(point)) chosen = candidate;
    }
  }
  if (!chosen) chosen = monitor();
  if (!chosen) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(chosen, &area);
  const double s = gdk_monitor_get_scale_factor(chosen);
  const int left = static_cast<int>(std::lround(position.x / s)) - area.x;
  const int top = static_cast<int>(std::lround(position.y / s)) - area.y;
  const int right = area.width - left - width;
  const int bottom = area.height - top - height;
  const bool to_left = left <= right;
  const bool to_top = top <= bottom;
  gtk_layer_set_monitor(m_window, chosen);
  gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_LEFT, to_left);
  gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_RIGHT, !to_left);
  gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_TOP, to_top);
  gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_BOTTOM, !to_top);
  gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_LEFT, to_left ? std::max(0, left) : 0);
  gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_RIGHT, to_left ? 0 : std::max(0, right));
  gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_TOP, to_top ? std::max(0, top) : 0);
  gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_BOTTOM, to_top ? 0 : std::max(0, bottom));
}

Result<void, ShellError> DesktopWindow::set_position_impl(shell::PhysicalPosition position) {
  if (m_layer) {
    // The compositor keeps the surface at its edges, and a panel's reserved zone
    // is kept clear of it as well.
    anchor_near(position);
    return {};
  }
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

// The next present hands the token to the compositor. GTK 3 on Wayland sends
// xdg-activation only for the display's startup notification id; on X11 the window's
// startup id is kept only once the window is shown.
Result<void, ShellError> DesktopWindow::set_activation_token_impl(const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return {};
  }
#endif
  gtk_window_set_startup_id(m_window, token.c_str());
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
  if (m_placed_by_compositor) {
    // The compositor keeps the window on its output; there is no frame to report and
    // nothing to move.
    gtk_widget_set_size_request(GTK_WIDGET(m_window), width, height);
    gtk_window_resize(m_window, width, height);
    const double s = scale();
    return shell::ResizedFrame{{}, {to_physical_size(width, s), to_physical_size(height, s)}, std::nullopt};
  }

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
  if (m_layer) return ShellError{"a layer surface cannot be moved"};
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

gboolean DesktopWindow::on_key_press(GtkWidget*, GdkEventKey* key, gpointer data) {
  // Escape puts the popup away, as it does any popup; the tray brings it back.
  if (key->keyval != GDK_KEY_Escape) return FALSE;
  auto* self = static_cast<DesktopWindow*>(data);
  gtk_widget_hide(GTK_WIDGET(self->m_window));
  return TRUE;
}

}  // namespace corvane::desktop
