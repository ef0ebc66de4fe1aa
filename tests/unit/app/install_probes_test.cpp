/*
 * Tests probe_cli_hits, which checks the binary paths, then the config paths, then the optional
 * autostart unit, and returns one CliHit with a kind and a text for each path that exists.
 */
#include "app/install_probes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_env.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_paths.binaries = {m_root / "local-bin", m_root / "bin"};
    m_paths.configs = {m_root / "local-etc.yaml", m_root / "etc.yaml"};
    // autostart_unit is optional, so a default CliProbePaths probes nothing at all.
    m_paths.autostart_unit = m_root / "unit.service";
  }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  testing::TempDir m_temp{"corvane-probe"};
  const fs::path m_root = m_temp.path();
  CliProbePaths m_paths;
};

TEST_F(ProbeTest, AllFivePresentInProbeOrder) {
  // Created in reverse so the order can only come from the probing.
  touch(*m_paths.autostart_unit);
  touch(m_paths.configs[1]);
  fs::create_directory(m_paths.configs[0]);  // a folder counts too
  touch(m_paths.binaries[1]);
  touch(m_paths.binaries[0]);
  // The expected autostart text wraps the unit's path in a fixed label, while binaries and configs
  // report the bare path.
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
  // A link whose target is missing counts as absent, so the probe follows links.
  fs::create_symlink(m_root / "nowhere", m_paths.binaries[0]);
  touch(m_paths.configs[1]);
  const auto hits = probe_cli_hits(m_paths);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, CliHit::Kind::Config);
  EXPECT_EQ(probe_cli_hits(CliProbePaths{}), std::vector<CliHit>{});
}

}  // namespace
}  // namespace corvane::app
