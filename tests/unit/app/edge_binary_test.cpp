#include "app/edge_binary.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_env.hpp"

namespace corvane::app {
namespace {

class EdgeBinarySearchTest : public ::testing::Test {
 protected:
  std::filesystem::path touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  testing::TempHome m_home;
  std::filesystem::path m_res = m_home.root() / "res";
  std::filesystem::path m_dev = m_home.root() / "dev";
};

TEST_F(EdgeBinarySearchTest, FirstExistingCandidateInOrder) {
  const auto c1 = m_res / "resources" / EDGE_BINARY_NAME;
  const auto c2 = m_res / EDGE_BINARY_NAME;
  const auto c3 = m_dev / "resources" / EDGE_BINARY_NAME;
  touch(c3);
  EXPECT_EQ(find_edge_binary(m_res, m_dev).chosen, c3);
  touch(c2);
  auto found = find_edge_binary(m_res, m_dev);
  EXPECT_EQ(found.chosen, c2);
  EXPECT_EQ(found.report, std::vector<std::string>{"[corvane-desktop] edge binary: " + c2.string()});
  std::filesystem::create_directories(c1);  // a folder of that name counts as well
  EXPECT_EQ(find_edge_binary(m_res, m_dev).chosen, c1);
}

TEST_F(EdgeBinarySearchTest, NotFoundReportsEveryCandidateAndTakesTheFirst) {
  auto search = find_edge_binary(m_res, m_dev);
  EXPECT_FALSE(search.found);
  EXPECT_EQ(search.chosen, m_res / "resources" / EDGE_BINARY_NAME);
  ASSERT_EQ(search.report.size(), 5u);
  EXPECT_EQ(search.report[0], "[corvane-desktop] edge binary NOT FOUND. Tried these paths in order:");
  EXPECT_EQ(search.report[1], "  - " + (m_res / "resources" / EDGE_BINARY_NAME).string());
  EXPECT_EQ(search.report[2], "  - " + (m_res / EDGE_BINARY_NAME).string());
  EXPECT_EQ(search.report[3], "  - " + (m_dev / "resources" / EDGE_BINARY_NAME).string());
  EXPECT_TRUE(search.report[4].starts_with("  hint:")) << search.report[4];
  EXPECT_NE(search.report[4].find("corvane_dev_agent"), std::string::npos);
  EXPECT_TRUE(search.report[4].ends_with(EDGE_BINARY_NAME));

  // Without a resource folder only the development candidate is searched.
  auto dev_only = find_edge_binary(std::nullopt, m_dev);
  EXPECT_EQ(dev_only.chosen, m_dev / "resources" / EDGE_BINARY_NAME);
  EXPECT_EQ(dev_only.report.size(), 3u);
}

}  // namespace
}  // namespace corvane::app
