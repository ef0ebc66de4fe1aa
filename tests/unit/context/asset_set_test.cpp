/*
 * Checks EmbeddedAssetSet, which holds compressed assets under path keys, against a fixture folder
 * and against the page's real build output. The tests cover lookup by exact key, decompression
 * back to the original bytes, CSP script digests per page, and resolve_page_asset, which maps a
 * shell request to a key. Hand-made tables show that a corrupt row or an empty set yields nothing.
 * The injected IPC script is checked to match the shell's source file and to be absent from the
 * page assets.
 */
#include "context/asset_set.hpp"

#include <gtest/gtest.h>

#include <set>

#include "context/compiled_in_assets.hpp"
#include "test_files.hpp"

namespace corvane::context {
namespace {

using testing::csp_sha256;
using testing::files_under;
using testing::source_dir;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class FixtureAssets : public ::testing::Test {
 protected:
  EmbeddedAssetSet assets{testing::fixture_asset_tables()};
  // files is keyed the same way as the asset set, by a path with a leading slash, which the
  // equality checks below rely on.
  std::map<std::string, std::vector<std::uint8_t>> files = files_under(source_dir() / "tests/unit/context/fixture_dist");
};

TEST_F(FixtureAssets, EveryFileIsAKeyAndDecodesToItsBytes) {
  ASSERT_FALSE(files.empty());
  std::set<std::string> keys;
  for (const AssetEntry& entry : assets.list_assets()) keys.insert(std::string(entry.key));
  std::set<std::string> expected;
  for (const auto& [key, bytes] : files) {
    expected.insert(key);
    auto found = assets.find_asset(key);
    ASSERT_TRUE(found.has_value()) << key;
    EXPECT_EQ(*found, bytes) << key;
  }
  // Comparing the key sets catches extra assets as well as missing ones.
  EXPECT_EQ(keys, expected);
}

TEST_F(FixtureAssets, HighlyCompressibleFileIsStoredSmallAndDecodedWhole) {
  const auto& original = files.at("/assets/repeated.txt");
  for (const AssetEntry& entry : assets.list_assets()) {
    if (entry.key == "/assets/repeated.txt") {
      // The stored data must be under one twentieth of the original size, which shows it is kept
      // compressed.
      EXPECT_LT(entry.data.size() * 20, original.size());
    }
  }
  EXPECT_EQ(assets.find_asset("/assets/repeated.txt"), original);
}

TEST_F(FixtureAssets, PathsThatAreNotKeysFindNothing) {
  // Lookup is exact: no slash is added, no case is folded, no trailing slash is trimmed and no
  // index page is tried.
  for (std::string_view path : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "/index", "", "/",
                                "/assets", "/assets/", "/nested", "//index.html"}) {
    EXPECT_FALSE(assets.find_asset(path).has_value()) << path;
  }
  // These twelve bytes are the key plus a NUL, which must not match as if the text ended at the
  // NUL.
  EXPECT_FALSE(assets.find_asset(std::string_view("/index.html\0", 12)).has_value());
}

TEST_F(FixtureAssets, DigestsAreTheScriptBundlesSha256) {
  const auto digests = assets.digests_for_page("/index.html");
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].kind, CspSourceHash::Kind::Script);
  EXPECT_EQ(digests[0].text.size(), 53u);
  EXPECT_EQ(digests[0].text, csp_sha256(files.at("/assets/index-Fx1.js")));
  // No page has digests of its own, so every page gets the global ones.
  EXPECT_EQ(assets.digests_for_page("/nowhere"), digests);
}

TEST_F(FixtureAssets, ShellPathResolution) {
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  // One slash is stripped at each end and an empty path gives "/index.html". Otherwise the path
  // itself, the path plus ".html" or the path plus "/index.html" is found. Anything unmatched
  // falls back to "/index.html".
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-Fx1.js", "/assets/index-Fx1.js"},
      {"assets/index-Fx1.css/", "/assets/index-Fx1.css"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/nested", "/nested/index.html"},
      {"/nested/", "/nested/index.html"},
      {"/missing.png", "/index.html"},
      {"/ABOUT", "/index.html"},
      // Only one slash is removed at each end.
      {"//about", "/index.html"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_page_asset(assets, c.request);
    ASSERT_TRUE(resolved.has_value()) << c.request;
    EXPECT_EQ(resolved->key, c.key) << c.request;
    // The resolved bytes are the decompressed file, not just the key.
    EXPECT_EQ(resolved->bytes, files.at(std::string(c.key))) << c.request;
  }
}

// A hand-made table of one row: every path lands on that row, so the key
// comparison and the decoder alone decide.
TEST(AssetSet, CorruptDataAndOtherKeysGiveNothing) {
  static constexpr std::uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
  static constexpr DisplacementPair pairs[] = {{0, 0}};
  static constexpr AssetEntry rows[] = {{"/index.html", garbage}};
  const AssetTables tables{{pairs, rows, 7}, {}, {}};
  const EmbeddedAssetSet assets(tables);
  // The key matches but the bytes do not decode, so the lookup yields nothing.
  EXPECT_FALSE(assets.find_asset("/index.html").has_value());
  // A different key lands on the same row but fails the key comparison.
  EXPECT_FALSE(assets.find_asset("/other.html").has_value());
  // Resolution yields nothing too, since its fallback page cannot be decoded either.
  EXPECT_FALSE(resolve_page_asset(assets, "/").has_value());
}

TEST(AssetSet, TruncatedOrPaddedStreamsDoNotDecode) {
  const EmbeddedAssetSet fixture(testing::fixture_asset_tables());
  std::span<const std::uint8_t> data;
  for (const AssetEntry& entry : fixture.list_assets()) {
    if (entry.key == "/assets/repeated.txt") data = entry.data;
  }
  ASSERT_GT(data.size(), 4u);
  EXPECT_TRUE(brotli_decode(data).has_value());
  // Dropping the last two bytes or adding one zero byte both fail: the decoder needs the whole
  // stream and nothing after it.
  EXPECT_FALSE(brotli_decode(data.first(data.size() - 2)).has_value());
  std::vector<std::uint8_t> padded(data.begin(), data.end());
  padded.push_back(0);
  EXPECT_FALSE(brotli_decode(padded).has_value());
}

TEST(AssetSet, EmptySetFindsNothing) {
  const EmbeddedAssetSet empty(AssetTables{});
  EXPECT_TRUE(empty.list_assets().empty());
  EXPECT_FALSE(empty.find_asset("/index.html").has_value());
  EXPECT_FALSE(resolve_page_asset(empty, "").has_value());
  EXPECT_TRUE(empty.digests_for_page("/index.html").empty());
}

// The page's build output as the program ships it.
class CompiledInAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when the build folder is absent, rather than failing.
    if (!std::filesystem::is_directory(dist)) GTEST_SKIP() << "the page has not been built";
  }
  std::filesystem::path dist = CORVANE_WEB_DIST;
  EmbeddedAssetSet assets = compiled_in_assets();
};

TEST_F(CompiledInAssets, HoldsThePagesBuildOutput) {
  const auto files = files_under(dist);
  std::set<std::string> keys;
  for (const AssetEntry& entry : assets.list_assets()) keys.insert(std::string(entry.key));
  std::set<std::string> expected;
  for (const auto& [key, bytes] : files) {
    expected.insert(key);
    EXPECT_EQ(assets.find_asset(key), bytes) << key;
  }
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_TRUE(keys.contains("/corvane-mark.svg"));

  const auto page = assets.find_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(text_of(*page).find("<div id=\"root\">"), std::string::npos);
}

TEST_F(CompiledInAssets, GlobalDigestIsTheBundlesSha256) {
  std::vector<std::string> bundles;
  for (const AssetEntry& entry : assets.list_assets()) {
    // Exactly one script bundle is expected under /assets/.
    if (entry.key.starts_with("/assets/") && entry.key.ends_with(".js")) bundles.emplace_back(entry.key);
  }
  ASSERT_EQ(bundles.size(), 1u);
  const auto digests = assets.digests_for_page("/index.html");
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].kind, CspSourceHash::Kind::Script);
  EXPECT_EQ(digests[0].text.size(), 53u);
  // Keys start with a slash, so substr(1) turns a key into a path relative to dist.
  EXPECT_EQ(digests[0].text, csp_sha256(testing::read_bytes(dist / bundles[0].substr(1))));
}

TEST(InjectedScript, IsTheShellsScriptAndNoPageAsset) {
  const auto script = source_dir() / "src/shell/corvane_ipc.js";
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "no injected script yet";
  const auto bytes = testing::read_bytes(script);
  // The injected script equals the source file byte for byte.
  EXPECT_EQ(injected_ipc_script(), text_of(bytes));
  for (const AssetEntry& entry : compiled_in_assets().list_assets()) {
    // The script must not be shipped among the page assets.
    EXPECT_FALSE(entry.key.ends_with("corvane_ipc.js")) << entry.key;
  }
}

}  // namespace
}  // namespace corvane::context
