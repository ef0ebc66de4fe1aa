/*
 * Checks the application context that generate_app_context builds from an embedded asset set. That
 * covers the configuration, the package data, the single popup window, the assets and access data,
 * and the default window icon. The context is built once per suite from the fixture asset tables
 * and shared read-only by the GeneratedContext tests. Separate tests cover build_app_context,
 * which builds on its own thread, and parse_semver.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include "base/build_config.hpp"
#include "test_files.hpp"

namespace corvane::context {
namespace {

struct Pixel {
  std::uint8_t r, g, b, a;
};

Pixel pixel_at(std::span<const std::uint8_t, ICON_BYTES> icon, std::size_t x, std::size_t y) {
  // Pixels are stored row by row, ICON_SIZE to a row, four bytes each in r, g, b, a order; i is
  // the offset of the first byte of pixel (x, y).
  const std::size_t i = (y * ICON_SIZE + x) * 4;
  return {icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
}

class GeneratedContext : public ::testing::Test {
 protected:
  // Built once for the whole suite because every test only reads it.
  static void SetUpTestSuite() {
    auto made = generate_app_context(EmbeddedAssetSet(testing::fixture_asset_tables()));
    ASSERT_TRUE(made.has_value()) << made.error().text();
    // The result is moved to the heap and freed in TearDownTestSuite.
    context = new AppContext(std::move(*made));
  }
  static void TearDownTestSuite() { delete context; }
  static inline AppContext* context = nullptr;
};

TEST_F(GeneratedContext, ConfigurationAndPackage) {
  const AppConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Corvane");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, build::APP_IDENTIFIER);
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_TRUE(config.dev_url.starts_with("http")) << config.dev_url;
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
  EXPECT_TRUE(config.plugins.empty());

  const PackageInfo& package = context->package_info;
  EXPECT_EQ(package.name, "Corvane");
  // SemVer holds major, minor, patch, pre-release and build metadata, as the parse cases below
  // show.
  EXPECT_EQ(package.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package.authors, "you");
  EXPECT_FALSE(package.package_name.empty());
}

TEST_F(GeneratedContext, PopupWindowIsHiddenFramelessAndOnTop) {
  // Exactly one window is configured, so index 0 is the popup.
  ASSERT_EQ(context->config.windows.size(), 1u);
  const WindowConfig& w = context->config.windows[0];
  EXPECT_EQ(w.label, "popup");
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(w.url.kind, WindowUrl::Kind::App);
  EXPECT_EQ(w.url.value, "index.html");
  EXPECT_EQ(w.width, 320);
  EXPECT_EQ(w.height, 300);
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.shadow);
  // The native side places the popup; the shell must not centre it, and the
  // page is served from the shell's own origin.
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.focus);
  EXPECT_FALSE(w.min_width.has_value());
  EXPECT_FALSE(w.devtools.has_value());
}

TEST_F(GeneratedContext, CarriesTheAssetsAndTheAccessData) {
  ASSERT_NE(context->assets, nullptr);
  EXPECT_TRUE(context->assets->find_asset("/index.html").has_value());
  // These counts are pinned to the fixture tables.
  EXPECT_EQ(context->access_manifests.size(), 11u);
  EXPECT_EQ(context->access_table.allowed.size(), 92u);
}

TEST_F(GeneratedContext, WindowIconIsTheLogoOnATransparentGround) {
  const auto icon = context->default_window_icon;
  // 4096 bytes at four per pixel make 1024 pixels.
  EXPECT_EQ(icon.size(), 4096u);
  // The corners and the midpoints of the top and bottom edges are fully transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 0}, {16, 31}}) {
    EXPECT_EQ(pixel_at(icon, x, y).a, 0) << x << "," << y;
  }
  // Inside the left circle only: solid blue at two thirds opacity.
  const Pixel left = pixel_at(icon, 4, 16);
  // 170 out of 255 is two thirds; the tolerance of 2 allows for rounding.
  EXPECT_NEAR(left.a, 170, 2);
  EXPECT_LT(left.r, 8);
  EXPECT_GT(left.b, 240);
  EXPECT_LT(left.g, left.b);
  // The right circle's lower right end is magenta.
  const Pixel right = pixel_at(icon, 27, 20);
  EXPECT_GT(right.a, 100);
  EXPECT_GT(right.r, 150);
  EXPECT_LT(right.g, 60);
  // Where the circles overlap, both cover: more opaque than either alone.
  EXPECT_GT(pixel_at(icon, 16, 16).a, left.a);
  // The circle's edge is antialiased: partly covered pixels exist.
  std::size_t partial = 0;
  // Starts at 3 and steps by 4 to visit only alpha bytes; the limit of 120 leaves out the solid
  // fill near 170.
  for (std::size_t i = 3; i < icon.size(); i += 4) {
    if (icon[i] > 0 && icon[i] < 120) ++partial;
  }
  EXPECT_GT(partial, 20u);
}

TEST(ContextThread, BuildsTheContextOnItsOwnThread) {
  auto context = build_app_context(EmbeddedAssetSet(testing::fixture_asset_tables()));
  ASSERT_TRUE(context.has_value()) << context.error().text();
  EXPECT_EQ(context->config.windows.at(0).label, "popup");
  // The Thread error's text is fixed and ignores the detail string passed in.
  EXPECT_EQ((ContextError{ContextError::Kind::Thread, "x"}.text()), "unable to create thread with 8MiB stack");
}

TEST(SemVer, ParsesAndRejects) {
  struct Case {
    std::string_view text;
    bool ok;
    SemVer expected;
  };
  // Leading zeros in a number or in a numeric pre-release part reject, as do an empty pre-release,
  // an empty part, a non-numeric number and a fourth number. Build metadata may have leading
  // zeros.
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"1.22.333-rc.1+build.5", true, {1, 22, 333, "rc.1", "build.5"}},
      {"1.0.0+001", true, {1, 0, 0, "", "001"}},
      {"1.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.0.x", false, {}},
      {"", false, {}},
      {"1.0.0.0", false, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    // Fields are compared only for accepted rows, since rejected rows carry placeholder values.
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane::context
