#include "app/popup_placement.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvane::shell {
void PrintTo(const PhysicalPosition& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace corvane::shell

namespace corvane::app {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

TEST(PointerToPixel, TruncatesSaturatesAndZeroesNaN) {
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {
      {1800.7, 1800},
      {-0.9, 0},
      {-12.5, -12},
      {3e10, I32_MAX},
      {-3e10, I32_MIN},
      {std::numeric_limits<double>::infinity(), I32_MAX},
      {-std::numeric_limits<double>::infinity(), I32_MIN},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pointer_to_pixel(c.in), c.out) << c.in;
}

struct ClickCase {
  const char* name;
  double px, py;
  PhysicalSize popup;
  std::optional<Monitor> monitor;
  PhysicalPosition expected;
};

TEST(ClickPopupPosition, PlacesPopupNextToTheClick) {
  const Monitor full_hd{{0, 0}, {1920, 1080}};
  const ClickCase cases[] = {
      // Near the bottom right: no room below, so above the click, clamped to the right margin.
      {"bottom right", 1800.7, 1070.2, {320, 300}, full_hd, {1592, 764}},
      // Near the top left: clamped to the left margin, opens below the click.
      {"top left", 100, 20, {320, 300}, full_hd, {8, 26}},
      // Monitor narrower than the popup plus both margins: the left margin wins.
      {"narrow monitor", 150, 500, {320, 300}, Monitor{{0, 0}, {300, 1080}}, {8, 506}},
      {"narrow offset monitor", 150, 500, {320, 300}, Monitor{{-300, 0}, {300, 1080}}, {-292, 506}},
      {"no monitor", 1800.7, 1070.2, {320, 300}, std::nullopt, {1640, 1076}},
      // Exactly H + slack below the click still opens below.
      {"just fits below", 500, 768, {320, 300}, full_hd, {340, 774}},
      {"one pixel short", 500, 769, {320, 300}, full_hd, {340, 463}},
      // A popup taller than the room above is raised to the top margin, not beyond.
      {"raised to top margin", 500, 1000, {320, 2000}, full_hd, {340, 8}},
      {"second monitor", 2500, 1070, {320, 300}, Monitor{{1920, 0}, {1280, 1080}}, {2340, 764}},
      {"odd width", 1000, 10, {321, 300}, full_hd, {840, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(click_popup_position(c.px, c.py, c.popup, c.monitor), c.expected) << c.name;
  }
}

TEST(ClickPopupPosition, ExtremePointerDoesNotWrap) {
  const auto low = click_popup_position(-1e12, -1e12, {320, 300}, std::nullopt);
  EXPECT_EQ(low.x, I32_MIN);
  EXPECT_EQ(low.y, I32_MIN + 6);
  const auto high = click_popup_position(1e12, 1e12, {320, 300}, std::nullopt);
  EXPECT_EQ(high.x, I32_MAX - 160);
  EXPECT_EQ(high.y, I32_MAX);
  const auto clamped = click_popup_position(1e12, 1e12, {320, 300}, Monitor{{0, 0}, {1920, 1080}});
  EXPECT_EQ(clamped, (PhysicalPosition{1592, I32_MAX - 306}));
}

TEST(BottomRightPopupPosition, LeavesMarginsAndIsNotClamped) {
  EXPECT_EQ(bottom_right_popup_position(Monitor{{0, 0}, {1920, 1080}}, {320, 300}), (PhysicalPosition{1592, 732}));
  EXPECT_EQ(bottom_right_popup_position(Monitor{{1920, -200}, {1280, 1024}}, {320, 300}), (PhysicalPosition{2872, 476}));
  EXPECT_EQ(bottom_right_popup_position(Monitor{{0, 0}, {200, 200}}, {320, 300}), (PhysicalPosition{-128, -148}));
}

}  // namespace
}  // namespace corvane::app
