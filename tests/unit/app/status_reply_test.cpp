#include "app/status_reply.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "app/text_checks.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("corvane-probe-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    m_paths.binaries = {m_root / "local-bin", m_root / "bin"};
    m_paths.configs = {m_root / "local-etc.yaml", m_root / "etc.yaml"};
    m_paths.autostart_unit = m_root / "unit.service";
  }
  void TearDown() override { fs::remove_all(m_root); }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path m_root;
  CliProbePaths m_paths;
};

TEST_F(ProbeTest, AllFivePresentInProbeOrder) {
  // Created in reverse so the order can only come from the probing.
  touch(*m_paths.autostart_unit);
  touch(m_paths.configs[1]);
  fs::create_directory(m_paths.configs[0]);  // a folder counts too
  touch(m_paths.binaries[1]);
  touch(m_paths.binaries[0]);
  const auto hits = probe_cli_hits(m_paths);
  const std::vector<CliHit> expected = {
      {CliHit::Kind::Binary, m_paths.binaries[0].string()},
      {CliHit::Kind::Binary, m_paths.binaries[1].string()},
      {CliHit::Kind::Config, m_paths.configs[0].string()},
      {CliHit::Kind::Config, m_paths.configs[1].string()},
      {CliHit::Kind::Autostart, "Systemd unit: corvane-edge (" + m_paths.autostart_unit->string() + ")"},
  };
  EXPECT_EQ(hits, expected);
}

TEST_F(ProbeTest, MissingPathsAndDanglingLinksAreNoHit) {
  fs::create_symlink(m_root / "nowhere", m_paths.binaries[0]);
  touch(m_paths.configs[1]);
  const auto hits = probe_cli_hits(m_paths);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, CliHit::Kind::Config);
  EXPECT_EQ(probe_cli_hits(CliProbePaths{}), std::vector<CliHit>{});
}

TEST(StatusReplyJson, CompactInKeyOrder) {
  struct Case {
    StatusReply reply;
    const char* json;
  } cases[] = {
      {{TrayState::logged_out(), false, {}, "https://corvane.example", std::nullopt},
       R"json({"tray":{"kind":"LoggedOut"},"logged_in":false,"cli_hits":[],"base_url":"https://corvane.example","locale":null})json"},
      {{TrayState::error("edge exited cleanly"), true,
        {{CliHit::Kind::Binary, "/usr/bin/corvane-edge"}, {CliHit::Kind::Autostart, "Systemd unit: corvane-edge (/x)"}},
        "http://h/", "fr"},
       R"json({"tray":{"kind":"Error","message":"edge exited cleanly"},"logged_in":true,"cli_hits":[{"kind":"binary","detail":"/usr/bin/corvane-edge"},{"kind":"autostart","detail":"Systemd unit: corvane-edge (/x)"}],"base_url":"http://h/","locale":"fr"})json"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_status_reply(c.reply), c.json);
}

TEST(StatusReplyJson, InvalidUtf8InBaseUrlStillSerialises) {
  StatusReply reply{TrayState::paused(), true, {}, "https://h\xff", "en"};
  EXPECT_EQ(serialize_status_reply(reply),
            "{\"tray\":{\"kind\":\"Paused\"},\"logged_in\":true,\"cli_hits\":[],\"base_url\":\"https://h\xEF\xBF\xBD\",\"locale\":\"en\"}");
}

TEST(TextChecks, Utf8ValidityAndWhitespaceTrim) {
  EXPECT_TRUE(is_valid_utf8("zh_CN.UTF-8 登录"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe7\x99"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  struct Case {
    std::string_view in, out;
  } trims[] = {
      {"  https://a  ", "https://a"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},           // ideographic space, no-break space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // zero-width space is not White_Space
      {"\xC2\x85x\xE2\x80\xA9", "x"},           // NEL, paragraph separator
      {"   ", ""},
      {"x\xff ", "x\xff"},
      {"", ""},
  };
  for (const auto& c : trims) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::app
