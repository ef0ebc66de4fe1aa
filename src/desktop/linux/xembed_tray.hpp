#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "os/linux/glib_ptr.hpp"
#include "shell/tray.hpp"

namespace corvane::desktop {

// The tray icon for X11 trays that speak only XEmbed (trayer, i3bar, older panels):
// a GtkStatusIcon with the same menu and clicks as the StatusNotifierItem. It is made
// hidden; the StatusNotifierItem shows it while no watcher is on the bus.
class XembedTray final {
 public:
  using ClickHandler = std::function<void(const shell::TrayIconEvent&)>;
  using MenuHandler = std::function<void(const std::string& id)>;

  // Main thread. Null where the display is not X11: there is no XEmbed there.
  static std::unique_ptr<XembedTray> create(const shell::TraySpec& spec, ClickHandler on_click, MenuHandler on_menu);
  ~XembedTray();
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

  void set_visible(bool visible);
  bool visible() const;
  // Whether a tray has taken the icon in.
  bool embedded() const;

 private:
  XembedTray(ClickHandler on_click, MenuHandler on_menu)
      : m_on_click(std::move(on_click)), m_on_menu(std::move(on_menu)) {}

  void build_menu(const shell::Menu& menu);
  static void on_activate(GtkStatusIcon*, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
  static gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer self);
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  ClickHandler m_on_click;
  MenuHandler m_on_menu;
  os::glib_ptr<GtkStatusIcon> m_icon;
  GtkWidget* m_menu = nullptr;
};

}  // namespace corvane::desktop
