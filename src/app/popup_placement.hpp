#pragma once

#include <cstdint>
#include <optional>

namespace corvane::app {

// Distances in physical pixels.
inline constexpr std::int32_t POPUP_EDGE_MARGIN = 8;
inline constexpr std::int32_t POPUP_BOTTOM_MARGIN = 48;
inline constexpr std::int32_t POPUP_CLICK_GAP = 6;
inline constexpr std::int32_t POPUP_FIT_SLACK = 12;

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A monitor's full area (panels included), in physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A pointer coordinate as a whole pixel: truncated toward zero, saturated at the
// limits of int32, and 0 for NaN.
std::int32_t pointer_to_pixel(double value);

// Saturates an unsigned window dimension into the signed arithmetic used below.
std::int32_t dimension_to_pixel(std::uint64_t value);

// Where the popup opens after a tray click at (pointer_x, pointer_y): centred on the
// click horizontally and kept inside the monitor's side margins; below the click when
// it fits with some slack, otherwise above it but never above the top margin. Without
// monitor bounds it is simply centred below the click.
PixelPoint click_popup_position(double pointer_x, double pointer_y, PixelSize popup,
                                const std::optional<MonitorRect>& monitor);

// The bottom-right corner placement, clear of the panel; not clamped, so a monitor
// smaller than the popup gives a position left of or above its origin.
PixelPoint bottom_right_popup_position(const MonitorRect& monitor, PixelSize popup);

}  // namespace corvane::app
