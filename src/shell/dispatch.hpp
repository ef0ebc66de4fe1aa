#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace corvane::shell {

inline constexpr std::string_view BUILTIN_PREFIX = "plugin:";

// What the dispatch consults before a built-in command runs. The desktop backend
// builds it from the generated access table (access_policy_from in
// shell/access_policy.hpp); tests may write one by hand.
struct AccessPolicy {
  // Nothing when the built-in command `command` may run from `site`; otherwise the
  // refusal text, which names the command.
  std::function<std::optional<std::string>(std::string_view command, const access::CallSite& site)> refuse_builtin;
  // Whether the opener's scope lets a page open `url`.
  std::function<bool(std::string_view url)> opener_allows;
};

// The program's own commands are taken only from the shell's own pages in the popup
// window: a page from anywhere else that ends up in a web view must not reach the
// account, the agent or the settings.
bool accepts_own_commands(const access::CallSite& site);

// Answers one page call, on the main thread:
// - "plugin:…" names are judged by `policy` and, when let through, run by the shell
//   itself (event subscription, the window's size, drag and maximise, the opener);
//   a granted name the shell has no implementation for is rejected as not implemented;
// - any other name goes to `handler` when the call comes from a page that
//   accepts_own_commands, and is refused otherwise; a name the handler does not
//   take is rejected with the not-found error.
void dispatch_invocation(App& app, Invocation invocation, const AccessPolicy& policy,
                         const CommandHandler& handler);

}  // namespace corvane::shell
