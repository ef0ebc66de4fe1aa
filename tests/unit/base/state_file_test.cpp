/*
 * Exercises the on-disk side of the persisted state and of the debug log, working in the folders
 * under root(). It covers three things. First, how the folders are resolved. Second,
 * load_persisted_state falling back to defaults with one stderr line per failure. Third, save and
 * update writing the file and narrowing folder modes. stderr_of captures what a call prints, so
 * exact diagnostic texts can be compared. Loading never writes, a save refuses to replace an entry
 * it could not read, and concurrent updates are checked for lost changes.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/debug_log.hpp"
#include "base/folders.hpp"
#include "base/persisted_state.hpp"
#include "test_support/temp_env.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Each test gets its own data and log folders.
class StateFileTest : public ::testing::Test, public testing::TempHome {
 protected:
  // Runs `fn` and returns what it wrote to standard error.
  template <class F>
  std::string stderr_of(F&& fn) {
    ::testing::internal::CaptureStderr();
    // CaptureStderr and GetCapturedStderr must be paired; fn runs between them, so whatever it
    // prints ends up in the returned string.
    fn();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(StateFileTest, FoldersFollowTheXdgVariables) {
  // Data goes to root()/config/Corvane and logs to root()/state/Corvane/logs.
  EXPECT_EQ(*resolve_data_dir(), root() / "config" / "Corvane");
  EXPECT_EQ(*resolve_log_dir(), root() / "state" / "Corvane" / "logs");
  EXPECT_EQ(*state_file_path(), state_file());
  // Resolving the paths has no effect on disk.
  EXPECT_FALSE(fs::exists(data_dir())) << "a look-up creates nothing";
}

TEST_F(StateFileTest, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
  PersistedState state;
  // state is assigned inside the lambda because stderr_of returns only the captured text.
  const std::string err = stderr_of([&] { state = load_persisted_state(); });
  EXPECT_EQ(state, default_persisted_state());
  // A missing file gets no diagnostic at all.
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(StateFileTest, InvalidFileGivesDefaultsWithParseDiagnostic) {
  // Each text is one the reader rejects: empty, trailing text, a byte order mark and a
  // five-element array.
  for (const char* text : {"", "{} x", "\xEF\xBB\xBF{}", R"(["stopped",null,"b",null,1])"}) {
    write_state(text);
    PersistedState state;
    const std::string err = stderr_of([&] { state = load_persisted_state(); });
    EXPECT_EQ(state, default_persisted_state()) << text;
    // The diagnostic is a single line: a prefix with the path, the parser's text with its line and
    // column, then the fallback note.
    const std::string prefix = "[state] failed to parse " + state_file().string() + ": ";
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_NE(err.find(" at line 1 column "), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("; using defaults\n")) << err;
    // A bad file is left exactly as it was.
    EXPECT_EQ(read_file(state_file()), text) << "loading never rewrites the file";
  }
}

TEST_F(StateFileTest, DuplicateKeyDiagnosticNamesTheKey) {
  write_state(R"({"intended":"running","intended":"stopped"})");
  const std::string err = stderr_of([] { EXPECT_EQ(load_persisted_state(), default_persisted_state()); });
  // The message is the parser's duplicate-field text with its position, not a generic failure.
  EXPECT_NE(err.find("duplicate field `intended` at line 1 column"), std::string::npos) << err;
}

TEST_F(StateFileTest, UnreadableFileGivesDefaultsWithReadDiagnostic) {
  // A directory at the file's path makes the read fail with the system's error text, reported as a
  // read failure rather than a parse failure.
  fs::create_directories(state_file());  // a folder where the file should be
  PersistedState state;
  const std::string err = stderr_of([&] { state = load_persisted_state(); });
  EXPECT_EQ(state, default_persisted_state());
  EXPECT_EQ(err, "[state] failed to read " + state_file().string() + ": Is a directory (os error 21); using defaults\n");
}

TEST_F(StateFileTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  // A valid file that asks for "stopped", padded to `size` bytes.
  const auto stopped_of_size = [](std::size_t size) {
    // The padding is spaces after the object, which the reader accepts as trailing whitespace, so
    // only the size decides; size must be at least the object's length.
    std::string text = R"({"intended":"stopped"})";
    text.append(size - text.size(), ' ');
    return text;
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string reason;
  };
  const fs::path elsewhere = root() / "elsewhere.json";
  const Case cases[] = {
      {"one byte over the bound", [&] { write_state(stopped_of_size(STATE_FILE_MAX_BYTES + 1)); },
       "larger than 1 MiB"},
      {"a link to a valid file",
       [&] {
         // The target is a valid file, yet the entry at the path is refused as not a regular file.
         std::ofstream(elsewhere) << R"({"intended":"stopped"})";
         fs::create_symlink(elsewhere, state_file());
       },
       "not a regular file"},
      // Reading through these filled the memory or stalled the start for good.
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0); }, "not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", state_file()); }, "not a regular file"},
  };
  // The data folder must exist before a case can plant an entry in it.
  fs::create_directories(data_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no entry, so plant can create its own kind of entry at the path.
    fs::remove(state_file());
    c.plant();
    PersistedState state;
    const std::string err = stderr_of([&] { state = load_persisted_state(); });
    EXPECT_EQ(state, default_persisted_state());
    EXPECT_EQ(err, "[state] failed to read " + state_file().string() + ": " + c.reason + "; using defaults\n");
  }

  fs::remove(state_file());
  // A file of exactly STATE_FILE_MAX_BYTES still loads, so the bound is inclusive.
  write_state(stopped_of_size(STATE_FILE_MAX_BYTES));
  EXPECT_EQ(load_persisted_state().intended, "stopped") << "a file of exactly the bound is read";
}

// A user may keep state.json elsewhere through a link of their own; whatever cannot
// be read in its place holds nothing the client may overwrite with defaults.
TEST_F(StateFileTest, AnOwnLinkIsFollowedAndWhatCannotBeReadIsNeverReplaced) {
  const std::string saved = R"({"intended":"stopped","base_url":"https://private.example"})";
  // kept is outside the data folder, so it is reachable only through the planted link.
  const fs::path kept = root() / "kept" / "state.json";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string read_reason;  // empty: the link is followed and the saved file read
  };
  const auto link_to_kept = [&] { fs::create_symlink(kept, state_file()); };
  // Only the first case is followed: an own link, in a data folder of mode 0700, to an own regular
  // file within the bound. Every other case is treated as unreadable: a folder others may enter, a
  // target owned by another id, an oversize or missing target, a device and a pipe.
  const Case cases[] = {
      {"an own link in the private data folder", link_to_kept, ""},
      {"an own link in a folder others may enter",
       [&] {
         link_to_kept();
         fs::permissions(data_dir(), fs::perms(0755));
       },
       "not a regular file"},
      {"a link to another user's file",
       [&] {
         link_to_kept();
         // Giving a file to another id needs privilege, so the case asserts that the call worked.
         ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
       },
       "not a regular file"},
      {"a link to an own file over the bound",
       [&] {
         std::ofstream(kept) << std::string(STATE_FILE_MAX_BYTES + 1, ' ');
         link_to_kept();
       },
       "larger than 1 MiB"},
      {"a link that leads nowhere",
       [&] {
         fs::remove(kept);
         link_to_kept();
       },
       "not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", state_file()); }, "not a regular file"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rebuilds both folders, sets the data folder to 0700 and writes the saved file, so
    // modes and links from an earlier case cannot carry over.
    fs::remove_all(data_dir());
    fs::remove_all(kept.parent_path());
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms(0700));
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << saved;
    c.plant();
    // Taken after plant, so the comparison below covers only what load and update did.
    const std::string kept_before = read_file(kept);

    PersistedState loaded;
    std::string err = stderr_of([&] { loaded = load_persisted_state(); });
    // The page's first-launch language save.
    err += stderr_of([] { update_persisted_state([](PersistedState& s) { s.locale = "en"; }); });

    if (c.read_reason.empty()) {
      // base_url comes from the saved file, which proves the read went through the link.
      EXPECT_EQ(loaded, (PersistedState{"stopped", std::nullopt, "https://private.example", std::nullopt}));
      EXPECT_EQ(err, "");
      EXPECT_TRUE(fs::is_symlink(state_file())) << "the user's link stays";
      // The update wrote through the link: the link remains and the target now holds locale "en".
      EXPECT_EQ(load_persisted_state(), (PersistedState{"stopped", std::nullopt, "https://private.example", "en"}));
      continue;
    }
    EXPECT_EQ(loaded, default_persisted_state());
    const std::string read_line =
        "[state] failed to read " + state_file().string() + ": " + c.read_reason + "; using defaults\n";
    // The load runs first, so its read failure line opens the captured text.
    EXPECT_EQ(err.rfind(read_line, 0), 0u) << err;
    // The update then refuses to write over the unreadable entry and repeats the read reason in
    // its message.
    EXPECT_NE(err.find("[state] write " + state_file().string() +
                       " failed: the file there could not be read, so it is left as it is (" + c.read_reason + ")\n"),
              std::string::npos)
        << err;
    // symlink_status does not follow links, so this checks the entry itself and not its target.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(state_file()))) << "nothing replaced what was there";
    EXPECT_EQ(read_file(kept), kept_before);
  }
}

TEST_F(StateFileTest, SaveWritesTheFileFormAndLoadReadsItBack) {
  const PersistedState state{"stopped", 7, "https://mine.example", "zh"};
  const std::string err = stderr_of([&] { save_persisted_state(state); });
  EXPECT_EQ(err, "");
  // The file holds exactly the writer's text.
  EXPECT_EQ(read_file(state_file()), *write_persisted_state(state));
  EXPECT_EQ(load_persisted_state(), state);
  // Any entry other than state.json would be a leftover of the write.
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    EXPECT_EQ(entry.path().filename(), "state.json") << "no temporary file is left behind";
  }
}

TEST_F(StateFileTest, SavingMakesTheDataFolderPrivateAndNarrowsAnOlderOne) {
  save_persisted_state(default_persisted_state());
  // After a save, both the data folder and its parent are 0700.
  for (const fs::path& folder : {data_dir(), data_dir().parent_path()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  }
  // A folder widened to 0755 is narrowed back by the next write, here one made through
  // persist_intent.
  fs::permissions(data_dir(), fs::perms(0755));
  persist_intent(Intent::Stopped);
  EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms(0700));

  // A link in the folder's place: what it leads to keeps its mode and gets no file.
  const fs::path elsewhere = root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::remove_all(data_dir());
  fs::create_directory_symlink(elsewhere, data_dir());
  const std::string err = stderr_of([] { save_persisted_state(default_persisted_state()); });
  // With a link in the folder's place, the save reports a mkdir failure instead of writing through
  // the link.
  EXPECT_EQ(err.rfind("[state] mkdir " + data_dir().string() + " failed: ", 0), 0u) << err;
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(StateFileTest, PersistIntentKeepsOtherFieldsAndDropsUnknownKeys) {
  write_state(R"({"intended":"running","edge_id":7,"theme":"dark","base_url":"https://mine.example","locale":"en"})");
  // persist_intent rewrites the file from the parsed fields, so the other known fields stay and
  // the unknown key theme is dropped.
  persist_intent(Intent::Stopped);
  EXPECT_EQ(load_persisted_state(), (PersistedState{"stopped", 7, "https://mine.example", "en"}));
  EXPECT_EQ(read_file(state_file()).find("theme"), std::string::npos);
  persist_intent(Intent::Running);
  EXPECT_EQ(load_persisted_state(), (PersistedState{"running", 7, "https://mine.example", "en"}));
}

TEST_F(StateFileTest, RejectedFileIsReplacedByDefaultsWithTheOneChange) {
  // locale 5 makes the file rejected, so the update starts from defaults: the file's base_url is
  // lost and only intended differs from the defaults.
  write_state(R"({"base_url":"https://mine.example","locale":5})");
  // The output is discarded; a parse diagnostic is expected here.
  stderr_of([] { persist_intent(Intent::Stopped); });
  PersistedState expected = default_persisted_state();
  expected.intended = "stopped";
  EXPECT_EQ(load_persisted_state(), expected);
}

TEST_F(StateFileTest, DataFolderBlockedByAFileReportsMkdirAndWritesNothing) {
  fs::create_directories(root() / "config");
  // A regular file at the data folder's path keeps the folder from being created.
  std::ofstream(data_dir()) << "not a folder";
  // Runs twice to show that the failure repeats and that the blocking file is never removed.
  for (int i = 0; i < 2; ++i) {
    const std::string err = stderr_of([] { persist_intent(Intent::Stopped); });
    EXPECT_EQ(err.rfind("[state] mkdir " + data_dir().string() + " failed: ", 0), 0u) << err;
    // The message ends with a parenthesised detail.
    EXPECT_TRUE(err.ends_with(")\n")) << err;
  }
  EXPECT_EQ(read_file(data_dir()), "not a folder");
}

TEST_F(StateFileTest, SaveFailuresAreReportedAndTheOldFileStays) {
  write_state(R"({"intended":"running"})");
  // A text that is not UTF-8 cannot be written as JSON.
  std::string err =
      stderr_of([] { save_persisted_state(PersistedState{"stopped", std::nullopt, "https://h\xFF", {}}); });
  EXPECT_EQ(err.rfind("[state] serialize failed: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(read_file(state_file()), R"({"intended":"running"})");

  fs::remove(state_file());
  // A folder with content sits at the file's path; the write fails and the folder survives.
  fs::create_directories(state_file() / "inside");  // a folder that the file cannot replace
  err = stderr_of([] { save_persisted_state(default_persisted_state()); });
  EXPECT_EQ(err.rfind("[state] write " + state_file().string() + " failed: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with(")\n")) << err;
  EXPECT_TRUE(fs::is_directory(state_file() / "inside"));
}

TEST_F(StateFileTest, ConcurrentUpdatesLoseNoChange) {
  // edge_id starts at 0, so every update below can dereference it.
  save_persisted_state(PersistedState{"running", 0, "https://mine.example", std::nullopt});
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        // Each update reads, increments and writes the value back. The final value is 4 × 25 = 100
        // only if no update overlaps another.
        update_persisted_state([](PersistedState& s) { s.edge_id = *s.edge_id + 1; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_persisted_state().edge_id, std::optional<std::uint64_t>(kThreads * kRounds));
}

TEST_F(StateFileTest, DebugLogAndItsFoldersArePrivate) {
  append_debug_log(std::string_view("line"));
  const fs::path logs = root() / "state" / "Corvane" / "logs";
  for (const fs::path& folder : {logs, logs.parent_path(), logs.parent_path().parent_path()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  }
  // The log file is 0600, and the three folders above it are 0700.
  EXPECT_EQ(fs::status(logs / "corvane-desktop-debug.log").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(StateFileTest, DebugLogAppendsTimestampedLines) {
  append_debug_log(std::string_view("first"));
  // Only the first line of the message gets the timestamp; the text after the embedded newline is
  // written as is.
  append_debug_log(std::string("two\nlines"));
  const std::string log = read_file(root() / "state" / "Corvane" / "logs" / "corvane-desktop-debug.log");
  std::vector<std::string> lines;
  std::stringstream ss(log);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  // Two appends give three lines because of the embedded newline.
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_TRUE(lines[0].starts_with("[") && lines[0].ends_with("] first")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] two")) << lines[1];
  EXPECT_EQ(lines[2], "lines");
  EXPECT_TRUE(log.ends_with("\n"));
}

TEST_F(StateFileTest, DebugLogIsLostQuietlyWhenTheFolderIsBlocked) {
  fs::create_directories(root() / "state" / "Corvane");
  // A file named logs blocks the log folder.
  std::ofstream(root() / "state" / "Corvane" / "logs") << "x";
  const std::string err = stderr_of([] { append_debug_log(std::string_view("lost")); });
  // The append gives up without printing anything.
  EXPECT_EQ(err, "");
}

TEST(DebugLogLine, TimeFormat) {
  using namespace std::chrono;
  // The stamp counts whole seconds since the epoch: the 999 ms are dropped, not rounded up.
  EXPECT_EQ(debug_log_line(system_clock::time_point(seconds(1700000000) + milliseconds(999)), "m"), "[1700000000] m\n");
  // Any time before the epoch, even 1 ms before, is stamped 0.
  EXPECT_EQ(debug_log_line(system_clock::time_point(seconds(-86400)), "before 1970"), "[0] before 1970\n");
  EXPECT_EQ(debug_log_line(system_clock::time_point(milliseconds(-1)), "just before"), "[0] just before\n");
}

}  // namespace
}  // namespace corvane
