#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::iconrender {

// The logo's geometry in its 256 x 256 view box: two circles of radius 79.5 side
// by side at mid-height, touching the left and the right edge, so they overlap in
// a lens 62 units wide. The left one is solid blue; the right one, drawn over it,
// runs from blue through violet to magenta along a line turned by 44 degrees.
namespace logo {

inline constexpr double VIEW_BOX = 256.0;
inline constexpr double RADIUS = 79.5;
inline constexpr double CENTER_Y = 128.0;
inline constexpr double LEFT_X = RADIUS;
inline constexpr double RIGHT_X = VIEW_BOX - RADIUS;

struct Color {
  double r, g, b, a;  // straight (not premultiplied) components in [0, 1]
};

inline constexpr Color LEFT_FILL{0x00 / 255.0, 0x5f / 255.0, 0xff / 255.0, 0.668};

struct Stop {
  double offset;
  Color color;
};

inline constexpr std::array<Stop, 3> RIGHT_STOPS{{
    {0.0, {0x0c / 255.0, 0x00 / 255.0, 0xe3 / 255.0, 0.507}},
    {0.546, {0x86 / 255.0, 0x2c / 255.0, 0xd3 / 255.0, 0.502}},
    {1.0, {0xe4 / 255.0, 0x00 / 255.0, 0xc3 / 255.0, 0.496}},
}};

// cos and sin of 44 degrees; the view box's y axis points down, so the
// gradient runs from the upper left to the lower right.
inline constexpr double GRADIENT_DX = 0.71933980033865108;
inline constexpr double GRADIENT_DY = 0.69465837045899725;

constexpr Color gradient_at(double t) {
  if (t <= RIGHT_STOPS.front().offset) return RIGHT_STOPS.front().color;
  for (std::size_t i = 1; i < RIGHT_STOPS.size(); ++i) {
    const Stop& a = RIGHT_STOPS[i - 1];
    const Stop& b = RIGHT_STOPS[i];
    if (t <= b.offset) {
      const double f = (t - a.offset) / (b.offset - a.offset);
      return {a.color.r + (b.color.r - a.color.r) * f, a.color.g + (b.color.g - a.color.g) * f,
              a.color.b + (b.color.b - a.color.b) * f, a.color.a + (b.color.a - a.color.a) * f};
    }
  }
  return RIGHT_STOPS.back().color;
}

constexpr bool inside(double x, double y, double cx) {
  const double dx = x - cx;
  const double dy = y - CENTER_Y;
  return dx * dx + dy * dy <= RADIUS * RADIUS;
}

constexpr std::uint8_t to_byte(double v) {
  if (v <= 0) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(v * 255.0 + 0.5);
}

}  // namespace logo

// Renders the logo into `out` (size * size * 4 bytes, RGBA, rows from the top,
// straight alpha), antialiased by averaging 8 x 8 samples per pixel.
constexpr void render_logo(std::size_t size, std::span<std::uint8_t> out) {
  constexpr int SAMPLES = 8;
  const double scale = logo::VIEW_BOX / static_cast<double>(size);
  for (std::size_t py = 0; py < size; ++py) {
    for (std::size_t px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          const double x = (static_cast<double>(px) + (sx + 0.5) / SAMPLES) * scale;
          const double y = (static_cast<double>(py) + (sy + 0.5) / SAMPLES) * scale;
          double cr = 0, cg = 0, cb = 0, ca = 0;
          auto over = [&](const logo::Color& c) {
            cr = c.r * c.a + cr * (1 - c.a);
            cg = c.g * c.a + cg * (1 - c.a);
            cb = c.b * c.a + cb * (1 - c.a);
            ca = c.a + ca * (1 - c.a);
          };
          if (logo::inside(x, y, logo::LEFT_X)) over(logo::LEFT_FILL);
          if (logo::inside(x, y, logo::RIGHT_X)) {
            const double along = (x - logo::RIGHT_X) * logo::GRADIENT_DX + (y - logo::CENTER_Y) * logo::GRADIENT_DY;
            over(logo::gradient_at(along / (2 * logo::RADIUS) + 0.5));
          }
          r += cr;
          g += cg;
          b += cb;
          a += ca;
        }
      }
      const double n = SAMPLES * SAMPLES;
      const std::size_t at = (py * size + px) * 4;
      out[at + 0] = a > 0 ? logo::to_byte(r / a) : 0;
      out[at + 1] = a > 0 ? logo::to_byte(g / a) : 0;
      out[at + 2] = a > 0 ? logo::to_byte(b / a) : 0;
      out[at + 3] = logo::to_byte(a / n);
    }
  }
}

template <std::size_t Size>
constexpr std::array<std::uint8_t, Size * Size * 4> render_logo() {
  std::array<std::uint8_t, Size * Size * 4> pixels{};
  render_logo(Size, pixels);
  return pixels;
}

}  // namespace corvane::iconrender
