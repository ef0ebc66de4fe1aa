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

  // The first launch: makes the configured windows (hidden, without their pages), runs
  // the setup hook, shows the windows whose definition asks for it, and then, once the
  // tray icons setup made are registered, makes the web context and the windows'
  // pages. An error text means setup failed.
  TextResult start();

  // Before GTK starts, once per process: names the program after the application
  // identifier (the xdg app id and WM_CLASS that docks and bars match to the desktop
  // entry) and chooses GTK's display backend for the desktop it runs on.
  static void prepare_display(const std::string& identifier);
  // A later launch handed over by the single-instance guard, with the activation
  // token it carried (empty when none).
  void second_instance(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& activation_token);
  // Answers one call of a page; main thread.
  void dispatch(shell::Invocation call);

  GtkApplication* gtk_application() const { return m_application; }

  // What a window's page is made with; the web context is made on the first ask.
  // Main thread.
  struct PageParts {
    WebKitWebContext* web_context;
    const std::string& ipc_script;
    shell::LinkInterception links;
    const std::string& page_call_key;
  };
  PageParts page_parts();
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
  // Makes every window's page once the tray icons' first registration is settled, or
  // after a short wait for a watcher that does not answer.
  void attach_pages_after_trays();
  void attach_pages();

  GtkApplication* m_application;
  std::unique_ptr<context::AppContext> m_context;
  shell::AppCallbacks m_callbacks;
  shell::AccessPolicy m_policy;
  shell::RgbaImage m_icon;
  os::glib_ptr<WebKitWebContext> m_web_context;
  std::string m_ipc_script;
  std::string m_page_call_key;
  guint m_page_wait = 0;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<DesktopWindow>> m_windows;
  std::vector<std::shared_ptr<SniTray>> m_trays;
  bool m_exit_requested = false;
  int m_exit_code = 0;
};

}  // namespace corvane::desktop
