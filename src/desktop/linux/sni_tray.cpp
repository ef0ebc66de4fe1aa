#include "desktop/linux/sni_tray.hpp"

#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include "core/diagnostics.hpp"
#include "desktop/linux/tray_pixmaps.hpp"

namespace corvane::desktop {
namespace {

constexpr const char* SNI_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

std::atomic<unsigned> g_instance{0};

// Startup ids and xdg-activation tokens are a few dozen bytes.
constexpr std::size_t MAX_ACTIVATION_TOKEN = 1024;

GDBusNodeInfo* interface_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(SNI_XML, nullptr);
  return info;
}

// The protocol's pixmaps are ARGB32 in network byte order: A, R, G, B per pixel; every
// rendered size is offered, so the panel picks the one that fits its height.
GVariant* pixmaps() {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& icon : tray_pixmaps()) {
    const std::size_t pixels = static_cast<std::size_t>(icon.size) * icon.size;
    std::vector<std::uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
      argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
      argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
      argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.size), static_cast<gint32>(icon.size), bytes);
  }
  return g_variant_builder_end(&list);
}

// Menu labels treat "_" as a mnemonic marker; a literal one is written twice.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace

std::shared_ptr<SniTray> SniTray::create(shell::App& app, GDBusConnection* bus, shell::TraySpec spec,
                                         std::string icon_name) {
  std::shared_ptr<SniTray> tray(new SniTray(app, std::move(spec)));
  tray->m_icon_name = std::move(icon_name);
  // Both icons die with the tray, so the XEmbed one may call back into it.
  SniTray* self = tray.get();
  tray->m_xembed = XembedTray::create(
      tray->m_spec, [self](const shell::TrayIconEvent& event) { self->on_click(event); },
      [self](const std::string& id) {
        if (self->m_spec.on_menu_event) self->m_spec.on_menu_event(self->m_app, shell::MenuEvent{id});
      });
  tray->m_bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", static_cast<long>(getpid()), ++g_instance);
  tray->m_cancel.reset(g_cancellable_new());
  if (bus == nullptr) {
    diagnostic("no D-Bus session bus: the tray icon can only go into an XEmbed tray");
    tray->m_first_registration_settled = true;
    tray->update_fallback();
    return tray;
  }
  tray->export_on(bus);
  return tray;
}

SniTray::~SniTray() {
  g_cancellable_cancel(m_cancel.get());
  if (m_watch_id) g_bus_unwatch_name(m_watch_id);
  if (m_name_id) g_bus_unown_name(m_name_id);
  if (m_object_id) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
}

void SniTray::export_on(GDBusConnection* bus) {
  m_bus = os::glib_ref(bus);
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  os::glib_error error;
  m_object_id = g_dbus_connection_register_object(m_bus.get(), SNI_OBJECT_PATH, interface_info()->interfaces[0],
                                                  &vtable, this, nullptr, error.out());
  if (m_object_id == 0) {
    diagnostic("tray icon could not be exported: {}", error ? error->message : "unknown error");
    m_first_registration_settled = true;
    update_fallback();
    return;
  }
  build_menu();
  m_name_id = g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           on_name_acquired, on_name_lost, this, nullptr);
  m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), SNI_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void SniTray::build_menu() {
  m_menu_root.reset(dbusmenu_menuitem_new());
  for (const auto& entry : m_spec.menu.entries()) {
    // The parent takes its own reference when the item is appended.
    const os::glib_ptr<DbusmenuMenuitem> owned(dbusmenu_menuitem_new());
    DbusmenuMenuitem* item = owned.get();
    if (const auto* text_item = std::get_if<shell::MenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(text_item->text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                          text_item->state == shell::ItemState::Enabled);
      g_object_set_data_full(G_OBJECT(item), "corvane-item-id", g_strdup(text_item->id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    dbusmenu_menuitem_child_append(m_menu_root.get(), item);
  }
  m_menu_server.reset(dbusmenu_server_new(SNI_MENU_PATH));
  dbusmenu_server_set_root(m_menu_server.get(), m_menu_root.get());
}

// The item is registered under the connection's unique name, not the well-known one it
// also owns. GNOME's AppIndicator host watches a well-known name it is given, and that
// watch's first answer wipes the Id and Menu it has just read; when the answer comes
// after the host's first read of the properties, the host's re-read then fails on the
// missing cached value ("Argument two may not be null") and it drops the item. Every
// watcher accepts a unique name, and the object path stays the protocol's default.
void SniTray::register_with_watcher() {
  if (!m_name_owned || !m_watcher_present) return;
  const char* service = g_dbus_connection_get_unique_name(m_bus.get());
  if (service == nullptr) service = m_bus_name.c_str();
  g_dbus_connection_call(m_bus.get(), SNI_WATCHER_NAME, "/StatusNotifierWatcher", SNI_WATCHER_NAME,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(), on_registered, this);
}

void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  os::glib_error error;
  const os::glib_variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // A cancelled call belongs to a tray that is gone.
  if (!reply && error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<SniTray*>(data);
  if (!reply) diagnostic("tray icon registration failed: {}", error ? error->message : "unknown error");
  self->m_registered = reply && self->m_watcher_present && self->m_name_owned;
  self->update_fallback();
  self->settle_first_registration();
}

void SniTray::when_first_registration_settled(std::function<void()> fn) {
  if (m_first_registration_settled) {
    fn();
    return;
  }
  m_on_first_registration.push_back(std::move(fn));
}

void SniTray::settle_first_registration() {
  if (m_first_registration_settled) return;
  m_first_registration_settled = true;
  // Taken out first: a handler may ask again.
  auto handlers = std::move(m_on_first_registration);
  m_on_first_registration.clear();
  for (auto& fn : handlers) fn();
}

GVariant* SniTray::property(const char* name) const {
  const std::string_view p(name);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(m_spec.id.c_str());
  if (p == "Title") return g_variant_new_string(m_spec.tooltip.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string(m_icon_name.c_str());
  if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "IconPixmap") return pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         m_spec.tooltip.c_str(), "");
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(SNI_MENU_PATH);
  return nullptr;
}

void SniTray::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  const std::string_view name(method);
  if (name == "Activate" || name == "SecondaryActivate") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answer the panel first: the handler may take a moment (it shows the popup).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    shell::TrayIconEvent event;
    event.kind = shell::TrayIconEvent::Kind::Click;
    event.button = name == "Activate" ? shell::MouseButton::Left : shell::MouseButton::Middle;
    event.state = shell::ButtonState::Up;
    event.x = x;
    event.y = y;
    // A token belongs to the one activation the host sends after it.
    event.activation_token = std::exchange(self->m_activation_token, {});
    self->on_click(std::move(event));
    return;
  }
  if (name == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    // Any peer on the bus may call this; a token is short, a longer text is not one.
    const std::string_view text = token ? token : "";
    self->m_activation_token = text.size() <= MAX_ACTIVATION_TOKEN ? std::string(text) : std::string();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // The panel shows the exported menu itself; scrolling means nothing here.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SniTray::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError** error, gpointer data) {
  GVariant* value = static_cast<SniTray*>(data)->property(property);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  }
  return value;
}

void SniTray::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->m_name_owned = true;
  self->register_with_watcher();
}

void SniTray::on_name_lost(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->m_name_owned = false;
  self->m_registered = false;
  self->update_fallback();
  self->settle_first_registration();
}

void SniTray::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->m_watcher_present = true;
  self->register_with_watcher();
}

void SniTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  // Also called once at the start when there is no watcher: the icon waits for one.
  auto* self = static_cast<SniTray*>(data);
  self->m_watcher_present = false;
  self->m_registered = false;
  self->update_fallback();
  self->settle_first_registration();
}

void SniTray::update_fallback() {
  const bool sni_possible = m_registered;
  if (!m_xembed) {
    if (!sni_possible) diagnostic("no StatusNotifierItem host and no X11 display: no tray icon; start the program again to show the popup");
    return;
  }
  if (sni_possible == !m_xembed->visible()) return;
  if (!sni_possible) diagnostic("no StatusNotifierItem host: the tray icon goes into an XEmbed tray");
  m_xembed->set_visible(!sni_possible);
}

void SniTray::on_click(shell::TrayIconEvent event) {
  if (m_spec.on_icon_event) m_spec.on_icon_event(*this, event);
}

void SniTray::on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-item-id"));
  if (id && self->m_spec.on_menu_event) self->m_spec.on_menu_event(self->m_app, shell::MenuEvent{id});
}

}  // namespace corvane::desktop
