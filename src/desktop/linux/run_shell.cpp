#include "shell/run_shell.hpp"

#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "context/app_context.hpp"
#include "core/diagnostics.hpp"
#include "desktop/linux/desktop_app.hpp"
#include "desktop/linux/glib_main_thread.hpp"
#include "desktop/linux/system_services.hpp"
#include "os/linux/glib_ptr.hpp"
#include "os/os.hpp"

namespace corvane::shell {
namespace {

struct RunState {
  desktop::DesktopApp* app = nullptr;
  bool started = false;
  std::optional<std::string> fatal;
};

// The token of the user's action that started a second launch, which GtkApplication
// hands over in the launch's platform data: "activation-token" (xdg-activation) or
// the X11 startup id; empty when the launch carried none.
std::string activation_token_of(GApplicationCommandLine* command_line) {
  const os::glib_variant data(g_application_command_line_get_platform_data(command_line));
  if (!data) return {};
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const char* token = nullptr;
    // Startup ids and xdg-activation tokens are a few dozen bytes; a longer text is none.
    if (g_variant_lookup(data.get(), key, "&s", &token) && token && *token && std::strlen(token) <= 1024 &&
        g_utf8_validate(token, -1, nullptr)) {
      return token;
    }
  }
  return {};
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto* state = static_cast<RunState*>(data);
  if (!state->started) {
    // This process's own launch: the primary instance starts here.
    state->started = true;
    g_application_hold(application);
    auto result = state->app->start();
    if (!result) {
      state->fatal = fmt::format("Failed to setup app: error encountered during setup hook: {}", result.error());
      g_application_quit(application);
    }
    return 0;
  }
  std::vector<std::string> args;
  int argc = 0;
  const os::glib_strv argv(g_application_command_line_get_arguments(command_line, &argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  state->app->second_instance(args, cwd ? cwd : "", activation_token_of(command_line));
  return 0;
}

int fatal(std::string_view message) {
  diagnostic("{}", message);
  return SHELL_FATAL_EXIT_CODE;
}

// Hands this launch to a running instance when there is one. Used only when this
// process cannot show anything itself, so the guard still works without a display.
std::optional<int> hand_over_without_display(const std::string& identifier, GApplicationFlags flags,
                                             std::vector<char*>& argv) {
  const os::glib_ptr<GApplication> guard(g_application_new(identifier.c_str(), flags));
  if (g_application_register(guard.get(), nullptr, nullptr) && g_application_get_is_remote(guard.get())) {
    return g_application_run(guard.get(), static_cast<int>(argv.size()) - 1, argv.data());
  }
  return std::nullopt;
}

}  // namespace

int run_shell(std::unique_ptr<context::AppContext> context, AppCallbacks callbacks) {
  if (!context) return fatal("running the application failed: no application context");
  desktop::main_thread().claim();

  const std::string identifier = context->config.identifier;
  if (!g_application_id_is_valid(identifier.c_str())) {
    return fatal(fmt::format("running the application failed: invalid application identifier \"{}\"", identifier));
  }

  auto arguments = desktop::process_arguments();
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  int flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  os::glib_error bus_error;
  // The bus is the process-wide shared connection: holding it until the loop ends lets
  // the application's registration and the tray use this one instead of dropping it
  // here and connecting and authenticating a second time.
  const os::glib_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) {
    diagnostic("no D-Bus session bus ({}); starting without the single-instance guard",
               bus_error ? bus_error->message : "unknown error");
    flags |= G_APPLICATION_NON_UNIQUE;
  }

  desktop::DesktopApp::prepare_display(identifier);
  if (!gtk_init_check(nullptr, nullptr)) {
    if (auto status = hand_over_without_display(identifier, static_cast<GApplicationFlags>(flags), argv)) {
      return *status;
    }
    return fatal("running the application failed: cannot open the display");
  }

  int status = 0;
  int exit_code = 0;
  RunState state;
  {
    // The application outlives the app that borrows it.
    const os::glib_ptr<GtkApplication> application(
        gtk_application_new(identifier.c_str(), static_cast<GApplicationFlags>(flags)));
    auto app = std::make_shared<desktop::DesktopApp>(application.get(), std::move(context), std::move(callbacks));
    state.app = app.get();
    g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line), &state);
    desktop::main_thread().set_running(true);
    status = g_application_run(G_APPLICATION(application.get()), static_cast<int>(argv.size()) - 1, argv.data());
    desktop::main_thread().set_running(false);
    exit_code = app->exit_code();
  }

  if (state.fatal) {
    // This message is the program's own last word and is written as it stands.
    write_stderr(*state.fatal + "\n");
    return SHELL_FATAL_EXIT_CODE;
  }
  // A launch that handed over to the running instance ends with that instance's answer.
  if (!state.started) return status;
  return exit_code;
}

}  // namespace corvane::shell
