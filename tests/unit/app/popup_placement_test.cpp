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
  // A point far off the monitor still leaves the popup on it.
  EXPECT_EQ(clamped, (PhysicalPosition{1592, 772}));
}

// A 1920x1080 monitor at the origin with a panel of `thickness` at one edge.
enum class Edge { Top, Bottom, Left, Right };
Monitor with_panel(Edge edge, std::uint32_t thickness, double scale = 1.0) {
  shell::PhysicalRect work{{0, 0}, {1920, 1080}};
  const auto t = static_cast<std::int32_t>(thickness);
  switch (edge) {
    case Edge::Top: work = {{0, t}, {1920, 1080 - thickness}}; break;
    case Edge::Bottom: work = {{0, 0}, {1920, 1080 - thickness}}; break;
    case Edge::Left: work = {{t, 0}, {1920 - thickness, 1080}}; break;
    case Edge::Right: work = {{0, 0}, {1920 - thickness, 1080}}; break;
  }
  return Monitor{{0, 0}, {1920, 1080}, scale, work};
}

TEST(ClickPopupPosition, StaysInsideTheWorkAreaWhateverEdgeThePanelIsAt) {
  const ClickCase cases[] = {
      // A click on a bottom panel of 60: above the click would reach into the panel.
      {"bottom panel", 1800, 1050, {320, 300}, with_panel(Edge::Bottom, 60), {1592, 712}},
      // A click on a top panel of 30 opens below the panel, not over it.
      {"top panel", 1800, 10, {320, 300}, with_panel(Edge::Top, 30), {1592, 38}},
      {"left panel", 20, 500, {320, 300}, with_panel(Edge::Left, 50), {58, 506}},
      {"right panel", 1900, 500, {320, 300}, with_panel(Edge::Right, 60), {1532, 506}},
      // A panel that leaves no room at all: the top-left corner stays in the work area.
      {"work area smaller than popup", 1800, 1050, {320, 300}, Monitor{{0, 0}, {1920, 1080}, 1.0, shell::PhysicalRect{{0, 800}, {1920, 200}}}, {1592, 808}},
      // On a monitor scaled by 2 the margins and gaps are twice as many pixels.
      {"scaled bottom panel", 3600, 2100, {640, 600}, Monitor{{0, 0}, {3840, 2160}, 2.0, shell::PhysicalRect{{0, 0}, {3840, 2080}}}, {3184, 1464}},
      {"scaled top left", 100, 20, {640, 600}, Monitor{{0, 0}, {3840, 2160}, 2.0}, {16, 32}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(click_popup_position(c.px, c.py, c.popup, c.monitor), c.expected) << c.name;
  }
}

TEST(BottomRightPopupPosition, SitsInTheWorkAreasCornerClearOfPanels) {
  struct Case {
    const char* name;
    Monitor monitor;
    PhysicalSize popup;
    PhysicalPosition expected;
  } cases[] = {
      {"no work area reported", Monitor{{0, 0}, {1920, 1080}}, {320, 300}, {1592, 732}},
      {"offset monitor", Monitor{{1920, -200}, {1280, 1024}}, {320, 300}, {2872, 476}},
      // A bottom panel thinner than the bottom margin changes nothing; a thicker one
      // is cleared by the edge margin.
      {"thin bottom panel", with_panel(Edge::Bottom, 32), {320, 300}, {1592, 732}},
      {"thick bottom panel", with_panel(Edge::Bottom, 60), {320, 300}, {1592, 712}},
      {"right panel", with_panel(Edge::Right, 60), {320, 300}, {1532, 732}},
      {"scaled", Monitor{{0, 0}, {3840, 2160}, 2.0}, {640, 600}, {3184, 1464}},
      // Larger than the monitor: the top-left corner stays on it, inside the margins.
      {"monitor smaller than popup", Monitor{{0, 0}, {200, 200}}, {320, 300}, {8, 8}},
      {"top panel on a small monitor", Monitor{{0, 0}, {400, 300}, 1.0, shell::PhysicalRect{{0, 30}, {400, 270}}}, {320, 300}, {72, 38}},
  };
  for (const auto& c : cases) EXPECT_EQ(bottom_right_popup_position(c.monitor, c.popup), c.expected) << c.name;
}

TEST(MonitorChoice, TheClicksMonitorAndThePrimaryOne) {
  const Monitor left{{0, 0}, {1920, 1080}};
  const Monitor right{{1920, 0}, {1280, 1024}, 1.0, std::nullopt, true};
  const std::vector<Monitor> both{left, right};
  EXPECT_EQ(monitor_at(both, {100, 100}), left);
  EXPECT_EQ(monitor_at(both, {1920, 0}), right);
  EXPECT_EQ(monitor_at(both, {3199, 1023}), right);
  // Below the shorter monitor and past the right edge lie on neither.
  EXPECT_EQ(monitor_at(both, {2000, 1050}), std::nullopt);
  EXPECT_EQ(monitor_at(both, {3200, 0}), std::nullopt);
  EXPECT_EQ(primary_monitor(both), right);
  EXPECT_EQ(primary_monitor({left, Monitor{{1920, 0}, {1280, 1024}}}), left);
  EXPECT_EQ(primary_monitor({}), std::nullopt);
}

TEST(MonitorChoice, PointsInsideAnIconAreNotScreenPoints) {
  const std::vector<Monitor> both{Monitor{{0, 0}, {1920, 1080}}, Monitor{{1920, 0}, {1280, 1024}}};
  struct Case {
    PhysicalPosition point;
    bool screen;
  } cases[] = {
      {{7, 15}, false},     // what a bar sent for a click at its bottom-right icon
      {{63, 63}, false},
      {{64, 10}, true},
      {{1905, 1065}, true},
      {{1925, 5}, true},    // the second monitor's corner is no layout corner
      {{5000, 5}, false},   // on no monitor
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_screen_point(c.point, both), c.screen) << c.point.x << "," << c.point.y;
  // The icon-sized square grows with the scale.
  EXPECT_FALSE(looks_like_screen_point({100, 100}, {Monitor{{0, 0}, {3840, 2160}, 2.0}}));
}

}  // namespace
}  // namespace corvane::app
