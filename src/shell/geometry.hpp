#pragma once

#include <cstdint>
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

// A monitor's full area, panels included (not the work area), in physical pixels.
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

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
