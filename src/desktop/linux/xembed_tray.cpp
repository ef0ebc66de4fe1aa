/*
 * Shows the tray icon through a GtkStatusIcon for X11 panels that speak only XEmbed. create builds
 * a hidden icon and its menu, and connects signals whose user data is the XembedTray itself; the
 * destructor cuts those connections before anything is freed. Clicks become a TrayIconEvent for
 * the click handler, menu items report their stored id to the menu handler, and size changes swap
 * in the closest pre-rendered pixmap.
 */
#include "desktop/linux/xembed_tray.hpp"

#include <variant>

#include <gdk/gdkx.h>

#include "desktop/linux/tray_pixmaps.hpp"

// GtkStatusIcon is GTK 3's only XEmbed tray client; it is deprecated because newer
// panels speak StatusNotifierItem, which is used whenever a watcher is there.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace corvane::desktop {
namespace {

// The smallest rendered size that fills `size` pixels, else the largest; the tray
// scales it down when it must.
os::glib_ptr<GdkPixbuf> pixbuf_for(int size) {
  // Takes the first size that is at least `size`, since the list is smallest first: asked for 22
  // among 16, 24 and 32 it takes 24; asked for 80 it keeps the last, largest one.
  const auto pixmaps = tray_pixmaps();
  const TrayPixmap* chosen = &pixmaps.back();
  for (const auto& p : pixmaps) {
    if (static_cast<int>(p.size) >= size) {
      chosen = &p;
      break;
    }
  }
  // The row stride is side * 4 bytes with no padding, and no destroy function is passed, so the
  // pixbuf never frees the pixels.
  const int side = static_cast<int>(chosen->size);
  // The pixels are static, so the pixbuf may borrow them.
  return os::glib_ptr<GdkPixbuf>(gdk_pixbuf_new_from_data(chosen->rgba, GDK_COLORSPACE_RGB, TRUE, 8, side, side,
                                                          side * 4, nullptr, nullptr));
}

}  // namespace

std::unique_ptr<XembedTray> XembedTray::create(const shell::TraySpec& spec, ClickHandler on_click,
                                               MenuHandler on_menu) {
  GdkDisplay* display = gdk_display_get_default();
  // On Wayland or any other non-X11 display the caller gets null and has no XEmbed icon.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  std::unique_ptr<XembedTray> tray(new XembedTray(std::move(on_click), std::move(on_menu)));
  tray->m_icon.reset(gtk_status_icon_new());
  GtkStatusIcon* icon = tray->m_icon.get();
  gtk_status_icon_set_visible(icon, FALSE);
  gtk_status_icon_set_name(icon, spec.id.c_str());
  gtk_status_icon_set_title(icon, spec.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, spec.tooltip.c_str());
  // 22 px is only a first guess; on_size_changed replaces it once the tray reports its real size.
  gtk_status_icon_set_from_pixbuf(icon, pixbuf_for(22).get());
  tray->build_menu(spec.menu);
  // tray.get() stays valid after the unique_ptr is returned, because the object itself does not
  // move; the destructor disconnects these handlers by this same pointer.
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), tray.get());
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), tray.get());
  g_signal_connect(icon, "size-changed", G_CALLBACK(on_size_changed), tray.get());
  return tray;
}

XembedTray::~XembedTray() {
  if (m_icon) {
    g_signal_handlers_disconnect_by_data(m_icon.get(), this);
    gtk_status_icon_set_visible(m_icon.get(), FALSE);
  }
  if (m_menu) {
    // The ref_sink in build_menu gave this object a reference of its own: destroy tears the menu
    // down, and unref drops that reference.
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
  }
}

void XembedTray::set_visible(bool visible) { gtk_status_icon_set_visible(m_icon.get(), visible ? TRUE : FALSE); }

bool XembedTray::visible() const { return gtk_status_icon_get_visible(m_icon.get()); }

bool XembedTray::embedded() const { return gtk_status_icon_is_embedded(m_icon.get()); }

void XembedTray::build_menu(const shell::Menu& menu) {
  m_menu = gtk_menu_new();
  g_object_ref_sink(m_menu);
  for (const auto& entry : menu.entries()) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<shell::MenuItem>(&entry)) {
      // A plain label: no mnemonic, so "_" in a text stays as it is.
      widget = gtk_menu_item_new_with_label(item->text.c_str());
      gtk_widget_set_sensitive(widget, item->state == shell::ItemState::Enabled);
      // The copied id is freed with g_free when the widget is finalized; on_item_activate reads it
      // back under the same key.
      g_object_set_data_full(G_OBJECT(widget), "corvane-item-id", g_strdup(item->id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), this);
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
  }
}

void XembedTray::on_activate(GtkStatusIcon*, gpointer data) {
  auto* self = static_cast<XembedTray*>(data);
  shell::TrayIconEvent event;
  event.kind = shell::TrayIconEvent::Kind::Click;
  event.button = shell::MouseButton::Left;
  event.state = shell::ButtonState::Up;
  // Where the pointer is, in physical pixels like the StatusNotifierItem's click.
  GdkDisplay* display = gdk_display_get_default();
  if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      GdkScreen* screen = nullptr;
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(pointer, &screen, &x, &y);
      GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
      // GDK gives the position in logical pixels, and the monitor's scale turns it into physical
      // ones: (100, 50) on a scale-2 monitor is reported as (200, 100). With no monitor at that
      // point the scale is 1.
      const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
      event.x = static_cast<double>(x) * scale;
      event.y = static_cast<double>(y) * scale;
    }
  }
  // Without a display, seat or pointer, x and y keep the values TrayIconEvent starts with, and the
  // click is still reported.
  self->m_on_click(event);
}

void XembedTray::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
  auto* self = static_cast<XembedTray*>(data);
  gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu), nullptr);
}

gboolean XembedTray::on_size_changed(GtkStatusIcon* icon, gint size, gpointer) {
  gtk_status_icon_set_from_pixbuf(icon, pixbuf_for(size).get());
  return TRUE;
}

void XembedTray::on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<XembedTray*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-item-id"));
  if (id) self->m_on_menu(id);
}

}  // namespace corvane::desktop

G_GNUC_END_IGNORE_DEPRECATIONS
