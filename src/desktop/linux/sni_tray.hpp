#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "os/linux/glib_ptr.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"
#include "desktop/linux/xembed_tray.hpp"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace corvane::desktop {

inline constexpr const char* SNI_OBJECT_PATH = "/StatusNotifierItem";
inline constexpr const char* SNI_MENU_PATH = "/MenuBar";
inline constexpr const char* SNI_WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// A tray icon as a freedesktop StatusNotifierItem on the session bus, with its menu
// exported as a com.canonical.dbusmenu object. It registers with the watcher that
// panels provide, now and whenever one (re)appears. While there is no watcher, the
// icon goes into an XEmbed tray on X11 (XembedTray) with the same menu and clicks.
class SniTray final : public shell::Tray {
 public:
  // Main thread. `bus` may be null (no session bus): the icon then cannot appear and
  // a diagnostic says so, but nothing fails.
  // `icon_name` is the installed themed icon (the application identifier).
  static std::shared_ptr<SniTray> create(shell::App& app, GDBusConnection* bus, shell::TraySpec spec,
                                         std::string icon_name);
  ~SniTray() override;

  // Main thread. Runs `fn` once the icon's first registration is settled: the watcher
  // has answered it, or it cannot happen now (no bus, no name, no watcher yet); at once
  // if that is so already. A watcher that turns up later still gets the icon.
  void when_first_registration_settled(std::function<void()> fn);

  const std::string& id() const override { return m_spec.id; }
  shell::App& app() override { return m_app; }

 private:
  SniTray(shell::App& app, shell::TraySpec spec) : m_app(app), m_spec(std::move(spec)) {}

  void export_on(GDBusConnection* bus);
  void build_menu();
  void register_with_watcher();
  void settle_first_registration();
  // Shows the XEmbed icon while no watcher is there, hides it once one is.
  void update_fallback();
  void on_click(shell::TrayIconEvent event);
  GVariant* property(const char* name) const;

  static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* property, GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  shell::App& m_app;
  shell::TraySpec m_spec;
  std::string m_icon_name;
  std::string m_bus_name;
  // The token of the last ProvideXdgActivationToken, for the click that follows it.
  std::string m_activation_token;
  std::unique_ptr<XembedTray> m_xembed;
  os::glib_ptr<GDBusConnection> m_bus;
  guint m_object_id = 0;
  guint m_name_id = 0;
  guint m_watch_id = 0;
  bool m_name_owned = false;
  bool m_watcher_present = false;
  // Whether the present watcher has taken the item.
  bool m_registered = false;
  // Cancelled with the tray, so that no answer arrives at a tray that is gone.
  os::glib_ptr<GCancellable> m_cancel;
  bool m_first_registration_settled = false;
  std::vector<std::function<void()>> m_on_first_registration;
  os::glib_ptr<DbusmenuServer> m_menu_server;
  os::glib_ptr<DbusmenuMenuitem> m_menu_root;
};

}  // namespace corvane::desktop
