// The backend tests need a display and a session bus of their own: the program
// re-runs itself under dbus-run-session, then starts a private Xvfb.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* INSIDE = "CORVANE_DESKTOP_TEST_SESSION";

pid_t start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string display;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
  close(fds[0]);
  if (display.empty()) return -1;
  setenv("DISPLAY", (":" + display).c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(INSIDE) == nullptr) {
    setenv(INSIDE, "1", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(const_cast<char*>(self.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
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

  const pid_t xvfb = start_xvfb();
  if (xvfb <= 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();

  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
