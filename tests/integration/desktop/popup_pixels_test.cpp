// The popup draws in software; a change of what the page shows must leave nothing of
// what it showed before. Each state reached by a road of changes is compared, pixel
// by pixel, with a fresh start that shows the same state at once.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session.hpp"

namespace corvane::desktop_test {
namespace {

using nlohmann::json;

constexpr const char* PAGE_LOADED = "loaded corvane://localhost/index.html";
// The pulsing dot held still and the text cursor hidden, so that a picture depends
// only on what the page shows, not on when it is taken.
constexpr const char* STILL_STYLE = ".dot { animation: none !important; } * { caret-color: transparent !important; }";

// The panel's corner radius. The corners outside the rounded panel are transparent
// and their edge is antialiased: a repaint that covers them blends those few pixels
// over themselves, so how they look depends on how often they were drawn, not on
// what the page shows. The squares they lie in are left out of every comparison.
constexpr int CORNER = 12;

// How far a channel may be off and still count as the same: a scaled or clipped
// vector image (the logo, the back glyph) comes out a few units apart depending on
// the region it was repainted in. A ghost of old text through even 6 % of
// translucency is 12 units or more.
constexpr int CHANNEL_TOLERANCE = 6;

// The window's own pixels, as the X server holds them.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // RGBA rows, no padding

  bool in_corner(int x, int y) const {
    return (x < CORNER || x >= width - CORNER) && (y < CORNER || y >= height - CORNER);
  }
  bool same_pixel(const Picture& other, int x, int y) const {
    const auto at = static_cast<std::size_t>((y * width + x) * 4);
    for (std::size_t c = at; c < at + 4; ++c) {
      if (std::abs(pixels[c] - other.pixels[c]) > CHANNEL_TOLERANCE) return false;
    }
    return true;
  }
  bool operator==(const Picture& other) const {
    if (width != other.width || height != other.height) return false;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!in_corner(x, y) && !same_pixel(other, x, y)) return false;
      }
    }
    return true;
  }
};

std::optional<Picture> capture(unsigned long xid, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  run_command(fmt::format("import -window {} 'png:{}' 2>/dev/null", xid, file.string()));
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (pixbuf == nullptr) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  Picture picture;
  picture.width = gdk_pixbuf_get_width(rgba);
  picture.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* data = gdk_pixbuf_read_pixels(rgba);
  for (int y = 0; y < picture.height; ++y) {
    picture.pixels.insert(picture.pixels.end(), data + static_cast<std::ptrdiff_t>(y) * stride,
                          data + static_cast<std::ptrdiff_t>(y) * stride + picture.width * 4);
  }
  g_object_unref(rgba);
  return picture;
}

// How two pictures differ: the number of differing pixels and the box around them.
std::string difference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) {
    return fmt::format("size {}x{} against {}x{}", a.width, a.height, b.width, b.height);
  }
  int count = 0;
  int left = a.width;
  int top = a.height;
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (!a.in_corner(x, y) && !a.same_pixel(b, x, y)) {
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  return fmt::format("{} pixels differ, within {}x{}+{}+{}", count, right - left + 1, bottom - top + 1, left, top);
}

// One state of the popup, as its status reply gives it, and what on the page says it
// is drawn: the texts of the status label (or of the settings title) and the buttons.
struct State {
  std::string name;
  json status;
  bool settings = false;  // the settings view, opened with the gear
  std::string heading;
  std::vector<std::string> buttons;
};

json status_of(const std::string& kind, bool logged_in, const std::string& locale) {
  return json{{"tray", {{"kind", kind}}},
              {"logged_in", logged_in},
              {"cli_hits", json::array()},
              {"base_url", "https://corvane.example"},
              {"locale", locale}};
}

class Popup {
 public:
  explicit Popup(const json& status)
      : m_harness(Harness::Options{{}, {{"CORVANE_HARNESS_STATUS", status.dump()}, {"CORVANE_HARNESS_USER_STYLE", STILL_STYLE}}, {}}) {
    EXPECT_TRUE(m_harness.wait_for("ready")) << ::testing::PrintToString(m_harness.lines());
    EXPECT_TRUE(m_harness.wait_for(PAGE_LOADED)) << ::testing::PrintToString(m_harness.lines());
    m_harness.send("show");
    m_harness.send("hints");
    const auto line = m_harness.wait_for("hints ");
    if (line) m_xid = json::parse(line->substr(6))["xid"].get<unsigned long>();
    EXPECT_TRUE(eventually([&] {
      return run_command(fmt::format("xwininfo -id {}", m_xid)).find("IsViewable") != std::string::npos;
    }));
  }

  Harness& harness() { return m_harness; }

  // Runs a page-side expression that yields a promise; gives its outcome.
  json page(const std::string& expression) { return page_result(m_harness, expression); }

  // Waits until the page shows `state` and has drawn a frame since.
  void wait_shown(const State& state) {
    const std::string heading = state.settings ? ".hdr__title" : ".hdr .label";
    const auto shown = page(fmt::format(
        "new Promise(resolve => {{ const want = {}; const check = () => {{"
        " const h = document.querySelector('{}');"
        " const buttons = [...document.querySelectorAll('.actions button')].map(b => b.textContent);"
        " if (!h || h.textContent !== want.heading || JSON.stringify(buttons) !== JSON.stringify(want.buttons))"
        "   return setTimeout(check, 20);"
        " requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))); }}; check(); }})",
        json{{"heading", state.heading}, {"buttons", state.buttons}}.dump(), heading));
    EXPECT_EQ(shown, (json{{"ok", true}})) << state.name;
  }

  void open_settings() { EXPECT_EQ(page("document.querySelector('.footer__gear').click()"), (json{{"ok", nullptr}})); }

  // The window's pixels once two pictures in a row are the same, to the unit.
  std::optional<Picture> settled_picture(const std::string& name) {
    std::optional<Picture> last;
    std::optional<Picture> settled;
    eventually([&] {
      auto now = capture(m_xid, artifact_dir() / fmt::format("popup-{}.png", name));
      if (now && last && now->pixels == last->pixels) settled = now;
      last = std::move(now);
      return settled.has_value();
    });
    return settled;
  }

  // Whether the window's pixels come to be `expected`; the last picture is kept as
  // `name` beside the expected one when they do not.
  bool comes_to(const Picture& expected, const std::string& name, std::string& why) {
    const auto file = artifact_dir() / fmt::format("popup-road-{}.png", name);
    std::optional<Picture> now;
    // A drawing still under way ends well within this; a trace stays.
    if (eventually([&] { return (now = capture(m_xid, file)) && *now == expected; }, std::chrono::seconds(10))) {
      std::filesystem::remove(file);
      return true;
    }
    why = now ? difference(*now, expected) : "no picture";
    return false;
  }

 private:
  Harness m_harness;
  unsigned long m_xid = 0;
};

TEST(PopupPixels, EveryStateReachedByChangesLooksLikeAFreshStartInIt) {
  // The pointer away from where the popup opens, so that no hover differs.
  run_command("xdotool mousemove 1900 1060");

  const std::vector<std::string> signed_in_en{"Pause", "Open Dashboard", "Sign out"};
  const State not_signed_in{"not-signed-in", status_of("LoggedOut", false, "en"), false, "Not signed in",
                            {"Sign in to Corvane"}};
  const State connecting{"connecting", status_of("Connecting", true, "en"), false, "Connecting", signed_in_en};
  const State online{"online", status_of("Online", true, "en"), false, "Connected", signed_in_en};
  const State paused{"paused", status_of("Paused", true, "en"), false, "Paused",
                     {"Resume", "Open Dashboard", "Sign out"}};
  const State settings_zh{"settings-zh", status_of("Online", true, "zh"), true, "服务器配置", {"保存并重新登录", "取消"}};
  const State online_zh{"online-zh", status_of("Online", true, "zh"), false, "已连接",
                        {"暂停连接", "打开 Dashboard", "退出登录"}};

  // How each state looks straight after a start.
  std::map<std::string, Picture> fresh;
  for (const State* state : {&not_signed_in, &connecting, &online, &paused, &settings_zh, &online_zh}) {
    Popup popup(state->status);
    if (state->settings) {
      popup.wait_shown(online_zh);
      popup.open_settings();
    }
    popup.wait_shown(*state);
    auto picture = popup.settled_picture(state->name);
    ASSERT_TRUE(picture) << state->name;
    fresh[state->name] = std::move(*picture);
  }

  // The road: one start, then each change as the shell delivers it, the status
  // reply following along as the real commands keep it.
  Popup popup(not_signed_in.status);
  popup.wait_shown(not_signed_in);
  std::string why;
  EXPECT_TRUE(popup.comes_to(fresh[not_signed_in.name], not_signed_in.name, why)) << not_signed_in.name << ": " << why;

  int step = 0;
  for (const State* state : {&connecting, &online, &paused, &online}) {
    const std::string kind = state->status["tray"]["kind"];
    popup.harness().send("status " + state->status.dump());
    ASSERT_TRUE(popup.harness().wait_for("status set"));
    EXPECT_EQ(popup.page(fmt::format("window.__CORVANE_IPC__.invoke('cmd_emit', {{payload: {{kind: '{}'}}}})", kind)),
              (json{{"ok", nullptr}}));
    popup.wait_shown(*state);
    EXPECT_TRUE(popup.comes_to(fresh[state->name], fmt::format("{}-{}", ++step, state->name), why)) << state->name << ": " << why;
  }

  // The language, switched in the settings view, then back to the main view.
  popup.open_settings();
  popup.wait_shown(State{"settings-en", {}, true, "Server settings", {"Save and re-sign in", "Cancel"}});
  EXPECT_EQ(popup.page("(() => { const s = document.getElementById('locale-select'); s.value = 'zh';"
                       " s.dispatchEvent(new Event('change', {bubbles: true})); })()"),
            (json{{"ok", nullptr}}));
  popup.wait_shown(settings_zh);
  EXPECT_TRUE(popup.comes_to(fresh[settings_zh.name], settings_zh.name, why)) << settings_zh.name << ": " << why;
  EXPECT_EQ(popup.page("document.querySelector('.hdr__back').click()"), (json{{"ok", nullptr}}));
  popup.wait_shown(online_zh);
  EXPECT_TRUE(popup.comes_to(fresh[online_zh.name], online_zh.name, why)) << online_zh.name << ": " << why;
}

}  // namespace
}  // namespace corvane::desktop_test
