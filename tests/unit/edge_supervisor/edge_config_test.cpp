/*
 * Tests the edge client's configuration file: deriving the manager address from a base URL,
 * rendering the fixed sixteen-line YAML document and quoting values so a YAML reader gets them
 * back unchanged. It also covers turning non-UTF-8 path bytes into replacement characters, writing
 * the file owner-only, and removing it together with leftover temporary copies. Each test starts
 * from sample_config and changes only the fields it checks, and lines_of lets a single line be
 * picked by zero-based index. The write tests run in a fresh temporary folder from the
 * WriteEdgeConfig fixture.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <utility>

#include "base/build_config.hpp"
#include "edge_supervisor/edge_config.hpp"
#include "test_support/temp_env.hpp"

namespace corvane::edge {
namespace {

namespace fs = std::filesystem;

EdgeConfig sample_config() {
  return EdgeConfig{
      .manager_addr = "corvane.example:30012",
      .access_key = "ak-1",
      .secret_key = "sk-1",
      .log_file = "C:\\Users\\Jane Doe\\AppData\\Local\\Corvane\\logs\\corvane-edge.log",
      .tls_enable = true,
      .insecure_skip_verify = false,
  };
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed, and the final one adds no empty line, so the sample document
  // gives exactly 16 entries.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using testing::read_file;

TEST(DeriveManagerAddr, HostOfTheBaseUrlWithTheManagerPort) {
  // Any base URL with no usable host falls back to the built-in default host with the manager
  // port.
  const std::string fallback = std::string(build::DEFAULT_SERVICE_HOST) + ":30012";
  // The URL's own port, user info, path, query and fragment are dropped and 30012 is put in their
  // place. Hosts come out lower-case, IPv6 keeps its brackets, and a non-ASCII host becomes its
  // xn-- ASCII form.
  const std::pair<std::string, std::string> cases[] = {
      {"https://corvane.example:8443/base/path?q=1#f", "corvane.example:30012"},
      {"https://user:pw@edge.example.org", "edge.example.org:30012"},
      {"https://[2001:DB8::1]:443/", "[2001:db8::1]:30012"},
      {"HTTPS://Corvane.EXAMPLE", "corvane.example:30012"},
      {"https://b\xC3\xBC" "cher.example/", "xn--bcher-kva.example:30012"},
      {"http://10.0.0.1:8080", "10.0.0.1:30012"},
      {"corvane.example", fallback},
      {"", fallback},
      {"https://", fallback},
      {"mailto:someone@example.com", fallback},
      // An empty host gives no usable address either.
      {"file:///srv/corvane", fallback},
  };
  for (const auto& [base_url, expected] : cases) {
    EXPECT_EQ(derive_manager_addr(base_url), expected) << base_url;
  }
}

TEST(RenderEdgeConfig, TheSixteenLinesOfTheDocument) {
  auto text = render_edge_config(sample_config());
  ASSERT_TRUE(text);
  // network, level, maxsize and maxrolls are not among the fields sample_config sets, yet each one
  // must have the value pinned here.
  EXPECT_EQ(*text,
            "manager:\n"
            "  dial:\n"
            "    addrs:\n"
            "    - corvane.example:30012\n"
            "    network: tcp\n"
            "    tls:\n"
            "      enable: true\n"
            "      insecure_skip_verify: false\n"
            "  auth:\n"
            "    access_key: ak-1\n"
            "    secret_key: sk-1\n"
            "log:\n"
            "  level: info\n"
            "  file: C:\\Users\\Jane Doe\\AppData\\Local\\Corvane\\logs\\corvane-edge.log\n"
            "  maxsize: 100\n"
            "  maxrolls: 10\n");
}

TEST(RenderEdgeConfig, TlsSwitchesOnTheSeventhAndEighthLines) {
  struct Case {
    bool tls_enable, insecure_skip_verify;
    std::string line7, line8;
  };
  const Case cases[] = {
      {true, false, "      enable: true", "      insecure_skip_verify: false"},
      {true, true, "      enable: true", "      insecure_skip_verify: true"},
      {false, false, "      enable: false", "      insecure_skip_verify: false"},
  };
  for (const auto& c : cases) {
    EdgeConfig config = sample_config();
    config.tls_enable = c.tls_enable;
    config.insecure_skip_verify = c.insecure_skip_verify;
    auto lines = lines_of(*render_edge_config(config));
    // Checking the count first keeps indexes 6 and 7 in range.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[6], c.line7);
    EXPECT_EQ(lines[7], c.line8);
  }
}

TEST(RenderEdgeConfig, ValuesReadBackAsWritten) {
  struct Case {
    std::string access_key, secret_key, manager_addr, expected_access_line;
  };
  // Texts a YAML reader would take for a number or a boolean, and "- x", are single-quoted, while
  // a quote inside a plain text needs none. The multi-line secret and the leading space only have
  // to read back, whatever style they get.
  const Case cases[] = {
      {"123456", "0x1A", "[::1]:30012", "    access_key: '123456'"},
      {"yes", "No", "127.0.0.1:30012", "    access_key: 'yes'"},
      {"a'b", "line one\nline two\n", "corvane.example:30012", "    access_key: a'b"},
      {"- x", " lead", "h:1", "    access_key: '- x'"},
  };
  for (const auto& c : cases) {
    EdgeConfig config = sample_config();
    config.access_key = c.access_key;
    config.secret_key = c.secret_key;
    config.manager_addr = c.manager_addr;
    auto text = render_edge_config(config);
    ASSERT_TRUE(text);
    EXPECT_EQ(lines_of(*text)[9], c.expected_access_line);
    // Reading the text back with yaml-cpp proves each value survives its chosen quoting, not just
    // that the access line looks right.
    YAML::Node doc = YAML::Load(*text);
    EXPECT_EQ(doc["manager"]["auth"]["access_key"].as<std::string>(), c.access_key);
    EXPECT_EQ(doc["manager"]["auth"]["secret_key"].as<std::string>(), c.secret_key);
    EXPECT_EQ(doc["manager"]["dial"]["addrs"][0].as<std::string>(), c.manager_addr);
    EXPECT_EQ(doc["manager"]["dial"]["network"].as<std::string>(), "tcp");
    EXPECT_EQ(doc["log"]["maxsize"].as<int>(), 100);
    EXPECT_EQ(doc["log"]["file"].as<std::string>(), sample_config().log_file.string());
  }
}

TEST(RenderEdgeConfig, LogPathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  // A stray byte and a cut-off sequence are one ill-formed part each.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/j\xFF" "ane/corvane-edge.log", "  file: /home/j\xEF\xBF\xBD" "ane/corvane-edge.log"},
      {"/home/j\xE2\x82" "ane/corvane-edge.log", "  file: /home/j\xEF\xBF\xBD" "ane/corvane-edge.log"},
  };
  for (const auto& [path, line] : cases) {
    EdgeConfig config = sample_config();
    config.log_file = fs::path(path);
    auto text = render_edge_config(config);
    ASSERT_TRUE(text);
    // Index 13 is the log file line.
    EXPECT_EQ(lines_of(*text)[13], line);
  }
}

class WriteEdgeConfig : public ::testing::Test {
 protected:
  testing::TempDir m_temp{"corvane-edge-config"};
  // Members are built in declaration order, so m_temp exists before m_dir reads its path.
  const fs::path m_dir = m_temp.path();
};

TEST_F(WriteEdgeConfig, CreatesTheMissingFolderAndAnOwnerOnlyFile) {
  const fs::path path = m_dir / "nested" / "Corvane" / "corvane-edge.yaml";
  ASSERT_TRUE(write_edge_config(path, sample_config()));
  EXPECT_EQ(read_file(path), *render_edge_config(sample_config()));
  // Masking with perms::all drops the special bits, so the file must be exactly owner read and
  // write.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The folders that hold the secret key are the user's alone.
  for (const fs::path& folder : {path.parent_path(), path.parent_path().parent_path()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

TEST_F(WriteEdgeConfig, ReplacesTheWholeOldContent) {
  const fs::path path = m_dir / "corvane-edge.yaml";
  fs::create_directories(m_dir);
  // The old content is far longer than the new document, so a write that only overwrote from the
  // start would leave a tail of '#' behind.
  std::ofstream(path) << std::string(4096, '#') << "\n";
  ASSERT_TRUE(write_edge_config(path, sample_config()));
  EXPECT_EQ(read_file(path), *render_edge_config(sample_config()));
}

TEST_F(WriteEdgeConfig, FailuresCarryTheirKindAndWriteNothing) {
  fs::create_directories(m_dir);
  std::ofstream(m_dir / "plain-file") << "x";
  // A regular file standing where the folder should be makes the write fail with an I/O error.
  auto io = write_edge_config(m_dir / "plain-file" / "corvane-edge.yaml", sample_config());
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, ConfigError::Kind::Io);
  EXPECT_TRUE(config_error_text(io.error()).starts_with("io: ")) << config_error_text(io.error());

  EdgeConfig broken = sample_config();
  // \xC3 opens a two-byte sequence that '(' cannot continue. Rendering fails on it, so no file may
  // appear at the target.
  broken.secret_key = "\xC3(";
  const fs::path path = m_dir / "corvane-edge.yaml";
  auto yaml = write_edge_config(path, broken);
  ASSERT_FALSE(yaml);
  EXPECT_EQ(yaml.error().kind, ConfigError::Kind::Yaml);
  EXPECT_TRUE(config_error_text(yaml.error()).starts_with("yaml: "));
  EXPECT_FALSE(fs::exists(path));
}

// A client killed between making its temporary copy and renaming it leaves a file
// that holds the secret key.
TEST_F(WriteEdgeConfig, RemovalTakesTheTemporaryCopiesAndNothingElse) {
  const fs::path path = m_dir / "corvane-edge.yaml";
  const fs::path outside = m_dir / "outside" / "kept";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "kept";
  const auto plant = [&] {
    ASSERT_TRUE(write_edge_config(path, sample_config()));
    // Both names follow the temporary pattern with a six-character suffix after .tmp-. The
    // unrelated list varies the suffix length, the extension, the base name and a leading
    // character.
    for (const char* copy : {"corvane-edge.yaml.tmp-a1B2c3", "corvane-edge.yaml.tmp-ZZZZZZ"}) {
      std::ofstream(m_dir / copy) << *render_edge_config(sample_config());
    }
    // A link under a copy's name must be removed as a link; the check after the first removal
    // shows its target stays.
    fs::create_symlink(outside, m_dir / "corvane-edge.yaml.tmp-LNKxyz");
  };
  const std::vector<std::string> unrelated = {"corvane-edge.yaml.tmp-abc", "corvane-edge.yaml.tmp-abcdefg",
                                              "corvane-edge.yaml.bak", "state.json.tmp-a1B2c3",
                                              "xcorvane-edge.yaml.tmp-a1B2c3"};
  for (const auto& name : unrelated) std::ofstream(m_dir / name) << "x";
  // A folder with a copy's name is left alone.
  fs::create_directories(m_dir / "corvane-edge.yaml.tmp-DIRxyz");
  const auto names = [&] {
    std::vector<std::string> out;
    // Only the top level is listed, so outside/kept shows up as "outside".
    for (const auto& entry : fs::directory_iterator(m_dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> survivors = unrelated;
  survivors.push_back("corvane-edge.yaml.tmp-DIRxyz");
  survivors.push_back("outside");

  // At start-up: the copies go, the configuration stays.
  plant();
  remove_edge_config_copies(path);
  std::vector<std::string> expected = survivors;
  expected.push_back("corvane-edge.yaml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(read_file(outside), "kept") << "a link is removed, not what it leads to";

  // At sign-out: the configuration goes with its copies.
  fs::remove(path);
  // The first removal took the copies and the link, so they are planted again.
  plant();
  remove_edge_config(path);
  std::sort(survivors.begin(), survivors.end());
  EXPECT_EQ(names(), survivors);

  // Nothing there is no failure.
  remove_edge_config(path);
  remove_edge_config(m_dir / "missing" / "corvane-edge.yaml");
  EXPECT_EQ(names(), survivors);
}

}  // namespace
}  // namespace corvane::edge
