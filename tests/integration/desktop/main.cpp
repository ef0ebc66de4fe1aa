// The backend tests need a display and a session bus of their own; ctest runs the
// program under scripts/with-private-desktop, which provides both.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "the desktop tests run on a private desktop: scripts/with-private-desktop %s\n", argv[0]);
    return 1;
  }

  // Everything the harness writes goes to a folder of this run.
  char scratch[] = "/tmp/corvane-desktop-test-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  const std::filesystem::path home(scratch);
  setenv("HOME", scratch, 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  // The desktop's default handler for web and mail links: a script that writes down
  // each address it is given, one a line.
  std::filesystem::create_directories(home / "data" / "applications");
  std::filesystem::create_directories(home / "config");
  const auto opened = home / "opened.txt";
  const auto script = home / "fake-browser.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\necho \"$1\" >> '%s'\n", opened.c_str());
    std::fclose(f);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    f = std::fopen((home / "data" / "applications" / "corvane-test-browser.desktop").c_str(), "w");
    std::fprintf(f,
                 "[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n",
                 script.c_str());
    std::fclose(f);
    f = std::fopen((home / "config" / "mimeapps.list").c_str(), "w");
    std::fprintf(f,
                 "[Default Applications]\nx-scheme-handler/http=corvane-test-browser.desktop\n"
                 "x-scheme-handler/https=corvane-test-browser.desktop\n"
                 "x-scheme-handler/mailto=corvane-test-browser.desktop\n");
    std::fclose(f);
  }
  setenv("CORVANE_TEST_OPENED_FILE", opened.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();

  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
