#pragma once

#include <cstdint>
#include <optional>

#include "shell/geometry.hpp"

namespace corvane::app {

// Distances in physical pixels.
inline constexpr std::int32_t POPUP_EDGE_MARGIN = 8;
inline constexpr std::int32_t POPUP_BOTTOM_MARGIN = 48;
inline constexpr std::int32_t POPUP_CLICK_GAP = 6;
inline constexpr std::int32_t POPUP_FIT_SLACK = 12;

// A pointer coordinate as a whole pixel: truncated toward zero, saturated at the
// limits of int32, and 0 for NaN.
std::int32_t pointer_to_pixel(double value);

// Where the popup opens after a tray click at (pointer_x, pointer_y): centred on the
// click horizontally and kept inside the monitor's side margins; below the click when
// it fits with some slack, otherwise above it but never above the top margin. Without
// monitor bounds it is simply centred below the click.
shell::PhysicalPosition click_popup_position(double pointer_x, double pointer_y, shell::PhysicalSize popup,
                                             const std::optional<shell::Monitor>& monitor);

// The bottom-right corner placement, clear of the panel; not clamped, so a monitor
// smaller than the popup gives a position left of or above its origin.
shell::PhysicalPosition bottom_right_popup_position(const shell::Monitor& monitor, shell::PhysicalSize popup);

}  // namespace corvane::app
