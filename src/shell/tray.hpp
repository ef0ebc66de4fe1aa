#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "shell/geometry.hpp"
#include "shell/shell_error.hpp"

namespace corvane::shell {

class App;

enum class ItemState { Enabled, Disabled };

struct MenuItem {
  std::string id;
  std::string text;
  ItemState state = ItemState::Enabled;
};

struct MenuSeparator {};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

// A tray menu: plain text items and separators, in display order.
class Menu {
 public:
  // Fails on an item without an id or on two items with the same id, since a
  // selection could then not be told apart.
  static Result<Menu, ShellError> create(std::vector<MenuEntry> entries);

  Menu() = default;
  const std::vector<MenuEntry>& entries() const { return m_entries; }

 private:
  explicit Menu(std::vector<MenuEntry> entries) : m_entries(std::move(entries)) {}
  std::vector<MenuEntry> m_entries;
};

struct MenuEvent {
  std::string id;  // the selected item's id
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  // The pointer's screen position in physical pixels.
  double x = 0;
  double y = 0;
  // The activation token the host provided for this click (xdg-activation on Wayland,
  // a startup id on X11); empty when it gave none.
  std::string activation_token;
};

class Tray;

using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(Tray&, const TrayIconEvent&)>;

struct TraySpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  Menu menu;
  MenuEventHandler on_menu_event;     // runs on the main thread
  TrayIconEventHandler on_icon_event; // runs on the main thread
};

// A tray icon that App::create_tray made; the shell keeps it for the life of the
// process. On Linux panels a primary click activates the icon (it reaches
// on_icon_event as a left-button click released at the pointer) and a secondary
// click opens the menu.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // The application the icon belongs to, for handlers that only get the icon.
  virtual App& app() = 0;
};

}  // namespace corvane::shell
