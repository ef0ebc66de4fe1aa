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

// Keeps [start, start + length) inside [low, high) with `margin` on both sides; where
// it cannot fit, the low end wins, so the popup's top-left corner (its header and
// drag region) stays on the screen.
std::int64_t fit(std::int64_t start, std::int64_t length, std::int64_t low, std::int64_t high, std::int64_t margin) {
  const std::int64_t first = low + margin;
  const std::int64_t last = high - margin - length;
  if (start > last) start = last;
  if (start < first) start = first;
  return start;
}

}  // namespace

std::int32_t pointer_to_pixel(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(I32_MIN)) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(I32_MAX)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(value));
}

std::int32_t scaled(std::int32_t logical, double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  return sat(std::llround(static_cast<double>(logical) * std::min(scale, 64.0)));
}

std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& monitors, shell::PhysicalPosition point) {
  const auto it = std::find_if(monitors.begin(), monitors.end(), [&](const shell::Monitor& m) { return m.contains(point); });
  if (it == monitors.end()) return std::nullopt;
  return *it;
}

std::optional<shell::Monitor> primary_monitor(const std::vector<shell::Monitor>& monitors) {
  const auto it = std::find_if(monitors.begin(), monitors.end(), [](const shell::Monitor& m) { return m.primary; });
  if (it != monitors.end()) return *it;
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

bool looks_like_screen_point(shell::PhysicalPosition point, const std::vector<shell::Monitor>& monitors) {
  const auto monitor = monitor_at(monitors, point);
  if (!monitor) return false;
  std::int64_t left = I32_MAX, top = I32_MAX;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.position.x);
    top = std::min<std::int64_t>(top, m.position.y);
  }
  const std::int64_t extent = scaled(ICON_LOCAL_EXTENT, monitor->scale_factor);
  return point.x - left >= extent || point.y - top >= extent;
}

shell::PhysicalPosition click_popup_position(double pointer_x, double pointer_y, shell::PhysicalSize popup,
                                             const std::optional<shell::Monitor>& monitor) {
  const std::int64_t cx = pointer_to_pixel(pointer_x);
  const std::int64_t cy = pointer_to_pixel(pointer_y);
  const std::int64_t w = popup.width;
  const std::int64_t h = popup.height;

  if (!monitor) return {sat(cx - w / 2), sat(cy + POPUP_CLICK_GAP)};

  const double s = monitor->scale_factor;
  const std::int64_t margin = scaled(POPUP_EDGE_MARGIN, s);
  const std::int64_t gap = scaled(POPUP_CLICK_GAP, s);
  const shell::PhysicalRect area = monitor->usable_area();
  const std::int64_t left = area.position.x, top = area.position.y;
  const std::int64_t right = left + area.size.width, bottom = top + area.size.height;

  const std::int64_t x = fit(cx - w / 2, w, left, right, margin);
  // The room below is measured to the work area's bottom, so a click on a panel at
  // the bottom opens the popup above the panel.
  // Below, the slack already keeps the popup off the bottom edge; above, it may
  // still reach into a panel there. Either way it stays below a panel at the top.
  const bool below = bottom - cy >= h + scaled(POPUP_FIT_SLACK, s);
  std::int64_t y = below ? cy + gap : std::min(cy - h - gap, bottom - margin - h);
  y = std::max(y, top + margin);
  return {sat(x), sat(y)};
}

shell::PhysicalPosition bottom_right_popup_position(const shell::Monitor& monitor, shell::PhysicalSize popup) {
  const double s = monitor.scale_factor;
  const std::int64_t margin = scaled(POPUP_EDGE_MARGIN, s);
  const shell::PhysicalRect area = monitor.usable_area();
  const std::int64_t left = area.position.x, top = area.position.y;
  const std::int64_t right = left + area.size.width;
  // A system that reports no work area may still have a panel at the bottom: the
  // bottom margin keeps the popup clear of a common one; a reported panel is cleared
  // by the edge margin.
  const std::int64_t bottom = std::min(std::int64_t{monitor.position.y} + monitor.size.height -
                                           scaled(POPUP_BOTTOM_MARGIN, s),
                                       top + std::int64_t{area.size.height} - margin);
  const std::int64_t x = std::max(right - margin - popup.width, left + margin);
  const std::int64_t y = std::max(bottom - std::int64_t{popup.height}, top + margin);
  return {sat(x), sat(y)};
}

}  // namespace corvane::app
