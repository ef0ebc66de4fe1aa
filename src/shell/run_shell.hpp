#pragma once

#include <memory>

#include "shell/app.hpp"

namespace corvane::context {
struct AppContext;
}

namespace corvane::shell {

enum class LinkInterception { On, Off };

// What the program hands to the shell, in the order the shell takes it up.
//
//   int main() {
//     ...build the context on its own thread...
//     shell::AppCallbacks callbacks;
//     callbacks.on_second_instance = [](shell::App& app, const auto& args, const auto& cwd) {...};
//     callbacks.link_interception = shell::LinkInterception::On;
//     callbacks.setup = [](shell::App& app) -> TextResult {...};
//     callbacks.on_invoke = [](shell::App& app, shell::Invocation& call) { return handle_invoke(app, call); };
//     return shell::run_shell(std::move(context), std::move(callbacks));
//   }
struct AppCallbacks {
  // 1. The single-instance guard. When another instance runs, this launch hands it its
  //    arguments and working directory and run_shell returns 0 before anything else
  //    happens; the running instance gets them here.
  SecondInstanceHandler on_second_instance;
  // 2. The URL opener: with interception on, web, mail and telephone links that would
  //    open a new tab (or are clicked with Ctrl or Shift) go to the system's handler.
  LinkInterception link_interception = LinkInterception::On;
  // 3. Runs once after the hidden "popup" window exists; an error ends the program.
  SetupHook setup;
  // 4. Every page call of the program's own commands.
  CommandHandler on_invoke;
};

// The exit code run_shell gives when setup fails or the shell cannot start; the
// message goes to the standard error stream first.
inline constexpr int SHELL_FATAL_EXIT_CODE = 101;

// Builds the desktop shell from the generated context and runs its event loop until
// an exit is requested; gives the exit code to end the process with. Implemented by
// the desktop backend (library corvane_desktop).
int run_shell(std::unique_ptr<context::AppContext> context, AppCallbacks callbacks);

}  // namespace corvane::shell
