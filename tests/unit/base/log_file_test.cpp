#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/log_file.hpp"
#include "test_support/temp_env.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  static fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

  testing::TempDir m_temp{"corvane-log"};
  const fs::path m_root = m_temp.path();
};

TEST_F(LogFileTest, AFullLogIsMovedAsideAndOnlyOnePreviousFileIsKept) {
  const fs::path log = m_root / "app.log";
  const std::string line(40, 'a');
  // 40 + 1 bytes a line, moved aside at 100: lines 1-3 fill it, 4 starts a fresh one.
  for (int i = 1; i <= 3; ++i) append_log_line(log, line + "\n", 100);
  EXPECT_EQ(testing::read_file(log).size(), 123u);
  EXPECT_FALSE(fs::exists(previous_log_path(log)));
  append_log_line(log, "fourth\n", 100);
  EXPECT_EQ(testing::read_file(log), "fourth\n");
  EXPECT_EQ(testing::read_file(previous_log_path(log)).size(), 123u);

  // The next rotation drops the oldest part: no third file appears.
  append_log_line(log, std::string(100, 'b') + "\n", 100);
  append_log_line(log, "sixth\n", 100);
  EXPECT_EQ(testing::read_file(log), "sixth\n");
  EXPECT_EQ(testing::read_file(previous_log_path(log)), "fourth\n" + std::string(100, 'b') + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 2);
}

TEST_F(LogFileTest, RotationLeavesASmallOrMissingLogAlone) {
  const fs::path log = m_root / "app.log";
  rotate_log(log, 0);  // missing: nothing to move
  EXPECT_FALSE(fs::exists(previous_log_path(log)));
  std::ofstream(log) << "12345";
  rotate_log(log, 6);
  EXPECT_EQ(testing::read_file(log), "12345");
  rotate_log(log, 5);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(testing::read_file(previous_log_path(log)), "12345");
}

TEST_F(LogFileTest, LogsAndTheirFoldersArePrivate) {
  // New folders and files; then a folder an older version made open to all.
  const fs::path log = m_root / "made" / "logs" / "app.log";
  append_log_line(log, "line\n");
  EXPECT_EQ(testing::read_file(log), "line\n");
  EXPECT_EQ(mode(log), fs::perms(0600));
  EXPECT_EQ(mode(log.parent_path()), fs::perms(0700));
  EXPECT_EQ(mode(m_root / "made"), fs::perms(0700));

  fs::permissions(m_root, fs::perms(0755));
  const fs::path open_folder = m_root / "open";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms(0755));
  append_log_line(open_folder / "app.log", "line\n");
  EXPECT_EQ(mode(open_folder), fs::perms(0700));
  EXPECT_EQ(mode(open_folder / "app.log"), fs::perms(0600));
  EXPECT_EQ(mode(m_root), fs::perms(0755)) << "a parent that exists is left as it is";
}

}  // namespace
}  // namespace corvane
