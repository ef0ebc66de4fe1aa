#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/app_context.hpp"
#include "os/linux/glib_ptr.hpp"
#include "shell/app.hpp"
#include "shell/dispatch.hpp"
#include "shell/run_shell.hpp"

namespace corvane::desktop {

class DesktopWindow;
class SniTray;

// The running application on the GTK main loop.
class DesktopApp final : public shell::App {
 public:
  DesktopApp(GtkApplication* application, std::unique_ptr<context::AppContext> context, shell::AppCallbacks callbacks);
  ~DesktopApp() override;

  // The first launch: makes the web context and the configured windows (hidden),
  // runs the setup hook, then shows the windows whose definition asks for it. An
  // error text means setup failed.
  TextResult start();
  // A later launch handed over by the single-instance guard.
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // Answers one call of a page; main thread.
  void dispatch(shell::Invocation call);

  GtkApplication* gtk_application() const { return m_application; }
  int exit_code() const;
  bool exit_requested() const;

  // shell::App
  Result<void, shell::ShellError> emit(std::string_view event, const shell::Json& payload) override;
  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  void request_exit(int code) override;
  Result<std::filesystem::path, shell::ShellError> resource_dir() const override;
  Result<void, shell::ShellError> open_url(std::string_view url) override;
  void post_to_main(std::function<void()> fn) override;
  Result<std::shared_ptr<shell::Tray>, shell::ShellError> create_tray(shell::TraySpec spec) override;
  const shell::RgbaImage& default_window_icon() const override { return m_icon; }

 private:
  std::shared_ptr<DesktopWindow> find_window(std::string_view label);
  void deliver_event(const std::string& event, const std::string& payload_json);

  GtkApplication* m_application;
  std::unique_ptr<context::AppContext> m_context;
  shell::AppCallbacks m_callbacks;
  shell::AccessPolicy m_policy;
  shell::RgbaImage m_icon;
  os::glib_ptr<WebKitWebContext> m_web_context;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<DesktopWindow>> m_windows;
  std::vector<std::shared_ptr<SniTray>> m_trays;
  bool m_exit_requested = false;
  int m_exit_code = 0;
};

}  // namespace corvane::desktop
