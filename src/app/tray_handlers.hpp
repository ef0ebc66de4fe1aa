#pragma once

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace corvane::app {

// The tray menu's items by id ("open", "login", "logout", "pause", "resume", "dashboard",
// "quit"); any other id does nothing.
void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event);

// A left click released on the tray icon toggles the popup: a visible popup is
// hidden, a hidden one opens next to the click. Every other icon event is ignored.
void on_tray_icon_event(shell::Tray& tray, const shell::TrayIconEvent& event);

// Stops the supervisor, waits a bounded time for its agent to end, and ends the
// program with exit code 0.
void quit_app(shell::App& app);

}  // namespace corvane::app
