#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/geometry.hpp"

namespace corvane::app {

// Distances in logical pixels; each placement scales them by its monitor's factor, so
// the popup keeps the same gaps on a scaled monitor as on an unscaled one.
inline constexpr std::int32_t POPUP_EDGE_MARGIN = 8;
inline constexpr std::int32_t POPUP_BOTTOM_MARGIN = 48;
inline constexpr std::int32_t POPUP_CLICK_GAP = 6;
inline constexpr std::int32_t POPUP_FIT_SLACK = 12;

// Tray hosts that report a click inside their icon rather than on the screen give
// points no larger than an icon; a real screen point that close to the layout's
// top-left corner is not where any panel puts its tray.
inline constexpr std::int32_t ICON_LOCAL_EXTENT = 64;

// A pointer coordinate as a whole pixel: truncated toward zero, saturated at the
// limits of int32, and 0 for NaN.
std::int32_t pointer_to_pixel(double value);

// A logical distance in physical pixels on a monitor of this scale.
std::int32_t scaled(std::int32_t logical, double scale);

// The monitor whose full area holds the point; nullopt when none does.
std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& monitors, shell::PhysicalPosition point);

// The monitor the system calls primary, else the first; nullopt for an empty list.
std::optional<shell::Monitor> primary_monitor(const std::vector<shell::Monitor>& monitors);

// Whether a tray click at this point can be taken as a screen point: it lies on a
// monitor and outside the icon-sized square at the layout's top-left corner.
bool looks_like_screen_point(shell::PhysicalPosition point, const std::vector<shell::Monitor>& monitors);

// Where the popup opens after a tray click at (pointer_x, pointer_y): centred on the
// click horizontally; below the click when it fits with some slack, otherwise above
// it; and in every case inside the monitor's work area by the edge margin, so it
// covers no panel at any edge (where the popup is larger than the work area, its
// top-left corner stays inside). Without monitor bounds it is simply centred below
// the click.
shell::PhysicalPosition click_popup_position(double pointer_x, double pointer_y, shell::PhysicalSize popup,
                                             const std::optional<shell::Monitor>& monitor);

// The bottom-right corner of the monitor's work area, clear of a panel at the bottom
// by the bottom margin even where the system reports no work area; a popup larger
// than the work area keeps its top-left corner inside it.
shell::PhysicalPosition bottom_right_popup_position(const shell::Monitor& monitor, shell::PhysicalSize popup);

}  // namespace corvane::app
