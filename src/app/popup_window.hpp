#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/popup_placement.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace corvane::app {

// How long after start-up a focus loss begins to hide the popup, so the popup that
// start-up shows is not hidden by the focus still settling.
struct AutohideTiming {
  std::chrono::steady_clock::duration arm_delay = std::chrono::milliseconds(800);
};

// The popup window, or nullptr when the shell has none.
std::shared_ptr<shell::Window> get_popup_window(shell::App& app);

// The monitor the window is on; nullopt when it cannot be had.
std::optional<shell::Monitor> monitor_of(shell::Window& window);

// Moves the popup to the bottom right of its monitor, clear of the panel. Leaves it
// where it is when the monitor or the size cannot be had. Neither shows nor focuses.
void place_popup_bottom_right(shell::Window& popup);

// Moves the popup next to a tray click, on the monitor that holds the click. Where
// the window is anchored to screen edges and the click point cannot be a screen
// point, it stays where it is. Leaves it where it is when the size cannot be had.
void place_popup_at_click(shell::Window& popup, double pointer_x, double pointer_y);

// Places, restores, shows and focuses the popup; every failure is ignored.
void reveal_popup_bottom_right(shell::Window& popup);

// A second launch brings the running instance's popup to the front; its arguments
// and working directory have no effect.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Hides the popup when it loses the focus, once auto-hide is armed.
void hide_popup_on_blur(const shell::WindowEvent& event, shell::Window& popup, const std::atomic<bool>& autohide_armed);

// Arms auto-hide after the delay; the flag is never cleared again.
runtime::Task<void> arm_popup_autohide(std::shared_ptr<std::atomic<bool>> autohide_armed, AutohideTiming timing = {});

}  // namespace corvane::app
