#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::shell {

// Screen coordinates in physical pixels (the monitor's scale factor applied).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Sizes as the page thinks of them, before the scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// A monitor in physical pixels: its full area, panels included, and, where the system
// tells, its work area (the part that no panel or dock reserves).
struct Monitor {
  Monitor() = default;
  // The full area first, so that a monitor without a work area reads as before.
  Monitor(PhysicalPosition position_, PhysicalSize size_, double scale = 1.0,
          std::optional<PhysicalRect> work_area_ = std::nullopt, bool primary_ = false)
      : position(position_), size(size_), scale_factor(scale), work_area(work_area_), primary(primary_) {}

  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  std::optional<PhysicalRect> work_area;
  bool primary = false;
  bool operator==(const Monitor&) const = default;

  PhysicalRect area() const { return {position, size}; }
  // The work area, or the full area where the system reports none.
  PhysicalRect usable_area() const { return work_area.value_or(area()); }
  bool contains(PhysicalPosition point) const;
};

// How a window's position reaches the screen. `Screen`: the position is a point of
// the global screen, as on X11. `Anchored`: the compositor knows no global
// coordinates for clients (a Wayland layer surface); the window keeps to the edges
// nearest the position given, at the same distances, on the output that holds it.
enum class Positioning { Screen, Anchored };

// Where a window whose outer frame starts at `position` and is `outer` large goes to
// stay on `monitor`: one that would reach past the monitor's right or bottom edge
// moves left or up just enough, but never past its left or top edge, so a window
// larger than the monitor keeps its top-left corner in view. One that fits stays.
PhysicalPosition keep_on_monitor(PhysicalPosition position, PhysicalSize outer, const Monitor& monitor);

// Straight (not premultiplied) RGBA, 4 bytes per pixel, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace corvane::shell
