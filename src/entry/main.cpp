// The program's entry: the credential clean-up switch, or the tray client itself.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/popup_window.hpp"
#include "entry/cleanup_switch.hpp"
#include "app/setup.hpp"
#include "base/outside_text.hpp"
#include "context/app_context.hpp"
#include "core/diagnostics.hpp"
#include "context/compiled_in_assets.hpp"
#include "os/credential_store.hpp"
#include "shell/run_shell.hpp"

namespace {

using namespace corvane;

int run() {
  shell::AppCallbacks callbacks;
  callbacks.on_second_instance = [](shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
    app::on_second_instance(app, args, cwd);
  };
  callbacks.link_interception = shell::LinkInterception::On;
  callbacks.setup = [](shell::App& app) -> TextResult {
    app::AppServices services;
    services.credentials = &os::system_credential_store();
    return app::setup_app(app, std::move(services));
  };
  callbacks.on_invoke = [](shell::App& app, shell::Invocation& call) { return app::handle_invoke(app, call); };

  // Ends the process itself when the context cannot be built.
  auto context = std::make_unique<context::AppContext>(context::build_app_context_or_exit(context::compiled_in_assets()));
  return shell::run_shell(std::move(context), std::move(callbacks));
}

}  // namespace

int main(int argc, char** argv) {
#ifndef CORVANE_WEBKIT_DEFAULT_POLICY  // defined only in the benchmarks' comparison build
  // The popup draws in software. Chosen here, before any thread exists (setenv is not
  // safe beside threads that read the environment) and before the first web view,
  // WebKit does not set up its GL display at all, which the web view's own setting
  // alone still does at every start. A value the user set is theirs to keep.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
#endif
  std::vector<std::string> args(argv, argv + argc);
  // The clean-up runs without a window, a tray icon or the single-instance check, so
  // an uninstaller can use it while the client is still running.
  if (entry::has_cleanup_switch(args)) {
    if (auto cleaned = entry::cleanup_credentials(os::system_credential_store()); !cleaned) {
      diagnostic_line("credential clean-up failed: " + outside_text(cleaned.error()));
      return 1;
    }
    return 0;
  }
  return run();
}
