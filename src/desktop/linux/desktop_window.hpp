#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/app_config.hpp"
#include "desktop/linux/desktop_page.hpp"
#include "shell/invocation.hpp"
#include "shell/run_shell.hpp"
#include "shell/window.hpp"

namespace corvane::desktop {

class DesktopApp;

// A GTK window holding one page (a WebKit web view, see DesktopPage); its label names
// both.
class DesktopWindow final : public shell::Window, public std::enable_shared_from_this<DesktopWindow> {
 public:
  // Main thread only. The window is created hidden whatever the definition says;
  // `visible` in the definition is applied by the caller once setup has run. It is
  // made without its page, which attach_page() adds; every window operation works
  // before that.
  static std::shared_ptr<DesktopWindow> create(DesktopApp& app, const context::WindowConfig& config);
  ~DesktopWindow() override;

  // Main thread only. Makes the page the definition names, puts it into the window and
  // starts loading it; nothing if it is there already.
  void attach_page();
  bool has_page() const { return m_page != nullptr; }

  // Main thread only. Each of these makes the page first if it is not there yet.
  GtkWindow* gtk_window() const { return m_window; }
  WebKitWebView* web_view();
  // Loads `url` into the page. The page itself may only go to the local origin.
  void load(const std::string& url);
  void evaluate(const std::string& script);
  // Where a call from this window's page comes from, judged by its current address.
  access::CallSite call_site() const;

 private:
  DesktopWindow(DesktopApp& app, const context::WindowConfig& config);

  // shell::Window
  Result<bool, shell::ShellError> is_visible_impl() override;
  Result<shell::PhysicalSize, shell::ShellError> outer_size_impl() override;
  Result<std::optional<shell::Monitor>, shell::ShellError> current_monitor_impl() override;
  Result<std::vector<shell::Monitor>, shell::ShellError> available_monitors_impl() override;
  shell::Positioning positioning_impl() override;
  Result<void, shell::ShellError> set_position_impl(shell::PhysicalPosition position) override;
  Result<void, shell::ShellError> show_impl() override;
  Result<void, shell::ShellError> hide_impl() override;
  Result<void, shell::ShellError> unminimize_impl() override;
  Result<void, shell::ShellError> set_focus_impl() override;
  Result<void, shell::ShellError> set_activation_token_impl(const std::string& token) override;
  Result<shell::ResizedFrame, shell::ShellError> set_size_impl(shell::LogicalSize size) override;
  Result<void, shell::ShellError> start_dragging_impl() override;
  Result<void, shell::ShellError> toggle_maximize_impl() override;

  // The steps of create(), in this order.
  void init();
  void apply_settings(const context::WindowConfig& config);
  void realize();
  double scale() const;
  // The window's outer rectangle with its frame, once it is on screen.
  std::optional<GdkRectangle> frame_extents() const;
  // The monitor the window is on, else the primary or the first one.
  GdkMonitor* monitor() const;
  // Keeps a layer surface at the edges nearest `position`, on the monitor under it.
  void anchor_near(shell::PhysicalPosition position);

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);

  DesktopApp& m_app;
  // The definition the page is made from.
  context::WindowConfig m_config;
  // Main thread only.
  GtkWindow* m_window = nullptr;
  std::unique_ptr<DesktopPage> m_page;
  bool m_resizable = true;
  bool m_maximizable = true;
  // A wlr-layer-shell surface rather than a toplevel (see init()).
  bool m_layer = false;
  // Where the compositor alone places the window (Wayland): its size comes from the
  // size request and there is no position to keep on a monitor.
  bool m_placed_by_compositor = false;

  // The last primary-button press in the page, where a drag the page asks for starts.
  struct Press {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
  };
  Press m_last_press;
};

}  // namespace corvane::desktop
