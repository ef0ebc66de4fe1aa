#include "app/popup_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::app {
namespace {

constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// Every sum below is formed in 64 bits, where signed 32-bit coordinates and unsigned
// 32-bit sizes cannot overflow, and saturated back to 32 bits once, so a pointer
// reported at the edge of the coordinate range cannot wrap the popup into the
// opposite corner.
std::int32_t sat(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, I32_MIN, I32_MAX)); }

}  // namespace

std::int32_t pointer_to_pixel(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(I32_MIN)) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(I32_MAX)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(value));
}

shell::PhysicalPosition click_popup_position(double pointer_x, double pointer_y, shell::PhysicalSize popup,
                                             const std::optional<shell::Monitor>& monitor) {
  const std::int64_t cx = pointer_to_pixel(pointer_x);
  const std::int64_t cy = pointer_to_pixel(pointer_y);
  const std::int64_t w = popup.width;
  const std::int64_t h = popup.height;

  std::int32_t x = sat(cx - w / 2);
  if (!monitor) return {x, sat(cy + POPUP_CLICK_GAP)};

  const std::int64_t mx = monitor->position.x, my = monitor->position.y;
  const std::int64_t mw = monitor->size.width, mh = monitor->size.height;
  const std::int32_t low = sat(mx + POPUP_EDGE_MARGIN);
  const std::int32_t high = sat(mx + mw - w - POPUP_EDGE_MARGIN);
  // On a monitor narrower than the popup and both margins the left margin wins.
  if (x < low || low > high) {
    x = low;
  } else if (x > high) {
    x = high;
  }

  std::int32_t y;
  const std::int64_t room_below = my + mh - cy;
  if (room_below >= h + POPUP_FIT_SLACK) {
    y = sat(cy + POPUP_CLICK_GAP);
  } else {
    y = sat(std::max(cy - h - POPUP_CLICK_GAP, my + POPUP_EDGE_MARGIN));
  }
  return {x, y};
}

shell::PhysicalPosition bottom_right_popup_position(const shell::Monitor& monitor, shell::PhysicalSize popup) {
  const std::int64_t right = std::int64_t{monitor.position.x} + monitor.size.width;
  const std::int64_t bottom = std::int64_t{monitor.position.y} + monitor.size.height;
  return {sat(right - POPUP_EDGE_MARGIN - popup.width), sat(bottom - POPUP_BOTTOM_MARGIN - popup.height)};
}

}  // namespace corvane::app
