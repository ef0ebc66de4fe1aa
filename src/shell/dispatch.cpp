/*
 * Routes one page call to its implementation. Names starting with "plugin:" must first pass the
 * policy's refusal check. They are then looked up by exact name in a fixed table of built-ins and
 * run by the shell. Any other name goes to the program's command handler, but only from a local
 * page in the popup window. Each built-in reads its arguments one at a time and rejects on the
 * first bad one, so the rejection text names that argument; otherwise it answers with its result.
 */
#include "shell/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace corvane::shell {
namespace {

// A non-negative integer argument, as the page's script sends listener numbers.
Result<std::uint64_t, ShellError> unsigned_arg(const Invocation& call, std::string_view key) {
  const auto& args = call.args();
  // A non-object args value, such as an array or null, is treated as if the key were missing.
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return ShellError{invalid_argument_text(call.command(), key, "missing required key")};
  }
  // Accepts any JSON integer that is not negative, however it was stored. For example, 5 stored as
  // signed or unsigned passes and -1 fails, while 2.0 fails because a float is neither kind of
  // integer.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return ShellError{invalid_argument_text(call.command(), key, "expected a non-negative integer")};
  }
  return it->get<std::uint64_t>();
}

Result<double, ShellError> size_arg(const Invocation& call, std::string_view key) {
  const auto& args = call.args();
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return ShellError{invalid_argument_text(call.command(), key, "missing required key")};
  }
  // Integers count as numbers here, so a width of 300 passes and is read as 300.0.
  if (!it->is_number()) {
    return ShellError{invalid_argument_text(call.command(), key, "expected a number")};
  }
  const double value = it->get<double>();
  // NaN, infinities, zero and negatives are refused: 0 and -5 fail, 0.5 passes.
  if (!std::isfinite(value) || value <= 0) {
    return ShellError{invalid_argument_text(call.command(), key, "expected a positive size")};
  }
  return value;
}

Result<std::string, ShellError> event_name_arg(const Invocation& call) {
  auto event = call.text_arg("event");
  if (!event) {
    return event;
  }
  // Checked here so that listen, unlisten and emit refuse a bad name alike.
  if (!is_valid_event_name(*event)) {
    return ShellError{invalid_argument_text(call.command(), "event",
                                            "event names may only hold letters, digits, '-', '/', ':' and '_'")};
  }
  return event;
}

// The window a window command acts on: the one named by "label", else the caller's.
Result<std::shared_ptr<Window>, ShellError> target_window(App& app, const Invocation& call) {
  std::string label = call.site().window_label;
  // The caller's window is the default, and a "label" key, when present, replaces it. A label that
  // is not text fails the call rather than falling back to the caller's window.
  if (call.args().is_object() && call.args().contains("label")) {
    auto named = call.text_arg("label");
    if (!named) {
      return named.error();
    }
    label = *named;
  }
  auto window = app.get_window(label);
  if (!window) {
    return ShellError{fmt::format("window not found: {}", label)};
  }
  return window;
}

void answer_void(Invocation& call, const Result<void, ShellError>& result) {
  if (result) {
    call.reply(nullptr);
  } else {
    call.reject(result.error().text());
  }
}

void event_listen(App& app, Invocation& call, const AccessPolicy&) {
  auto event = event_name_arg(call);
  // The name is checked before the handler number, so a call wrong in both is rejected for the
  // name.
  if (!event) return call.reject(event.error().text());
  auto handler = unsigned_arg(call, "handler");
  if (!handler) return call.reject(handler.error().text());
  // The page gets the new listener's id, which it later passes to unlisten as eventId.
  call.reply(app.events().listen(call.site().webview_label, *event, *handler));
}

void event_unlisten(App& app, Invocation& call, const AccessPolicy&) {
  auto event = event_name_arg(call);
  if (!event) return call.reject(event.error().text());
  auto id = unsigned_arg(call, "eventId");
  if (!id) return call.reject(id.error().text());
  // Removing a listener that is already gone is not an error for the page.
  app.events().unlisten(call.site().webview_label, *event, *id);
  call.reply(nullptr);
}

void event_emit(App& app, Invocation& call, const AccessPolicy&) {
  auto event = event_name_arg(call);
  if (!event) return call.reject(event.error().text());
  const auto it = call.args().find("payload");
  // A call without a payload emits JSON null.
  const Json payload = it == call.args().end() ? Json(nullptr) : *it;
  answer_void(call, app.emit(*event, payload));
}

// A window command: the target window is found first, so a call naming a window
// that does not exist is refused before its other arguments are read.
using WindowCommand = void (*)(Window&, Invocation&);

template <WindowCommand command>
void on_target_window(App& app, Invocation& call, const AccessPolicy&) {
  auto window = target_window(app, call);
  if (!window) return call.reject(window.error().text());
  command(**window, call);
}

void window_set_size(Window& window, Invocation& call) {
  auto width = size_arg(call, "width");
  if (!width) return call.reject(width.error().text());
  auto height = size_arg(call, "height");
  if (!height) return call.reject(height.error().text());
  answer_void(call, window.set_size(LogicalSize{*width, *height}));
}

void window_start_dragging(Window& window, Invocation& call) { answer_void(call, window.start_dragging()); }

void window_toggle_maximize(Window& window, Invocation& call) { answer_void(call, window.toggle_maximize()); }

void opener_open_url(App& app, Invocation& call, const AccessPolicy& policy) {
  auto url = call.text_arg("url");
  if (!url) return call.reject(url.error().text());
  // The page may only hand addresses to the system's default handler; naming a
  // program to open them with would let it start any program.
  if (const auto with = call.args().find("with"); with != call.args().end() && !with->is_null()) {
    return call.reject(invalid_argument_text(call.command(), "with", "choosing the program is not supported"));
  }
  // A policy with no opener check refuses every URL, as if the check had said no.
  if (!policy.opener_allows || !policy.opener_allows(*url)) {
    return call.reject(fmt::format("not allowed to open url {}", *url));
  }
  answer_void(call, app.open_url(*url));
}

struct BuiltinCommand {
  std::string_view name;
  void (*run)(App&, Invocation&, const AccessPolicy&);
};

constexpr std::array<BuiltinCommand, 7> BUILTIN_COMMANDS = {{
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:window|set_size", on_target_window<window_set_size>},
    {"plugin:window|start_dragging", on_target_window<window_start_dragging>},
    {"plugin:window|internal_toggle_maximize", on_target_window<window_toggle_maximize>},
    {"plugin:opener|open_url", opener_open_url},
}};

void run_builtin(App& app, Invocation& call, const AccessPolicy& policy) {
  // Linear search over the fixed table; a name must match the whole command exactly.
  const auto builtin = std::find_if(BUILTIN_COMMANDS.begin(), BUILTIN_COMMANDS.end(),
                                    [&](const BuiltinCommand& b) { return b.name == call.command(); });
  if (builtin == BUILTIN_COMMANDS.end()) return call.reject(command_not_implemented_text(call.command()));
  builtin->run(app, call, policy);
}

}  // namespace

bool accepts_own_commands(const access::CallSite& site) {
  return site.page == access::PageKind::Local && site.window_label == access::POPUP_WINDOW_LABEL;
}

void dispatch_invocation(App& app, Invocation invocation, const AccessPolicy& policy, const CommandHandler& handler) {
  // Copied because the handler may move the invocation into a task, and the name is still needed
  // afterwards for the not-found text.
  const std::string command = invocation.command();
  if (command.starts_with(BUILTIN_PREFIX)) {
    // A policy without refuse_builtin refuses every built-in, using the generic refusal text for
    // the call site.
    const auto refusal = policy.refuse_builtin ? policy.refuse_builtin(command, invocation.site())
                                               : std::optional<std::string>(command_refused_text(command, invocation.site()));
    if (refusal) {
      invocation.reject(*refusal);
      return;
    }
    run_builtin(app, invocation, policy);
    return;
  }
  if (!accepts_own_commands(invocation.site())) {
    invocation.reject(command_refused_text(command, invocation.site()));
    return;
  }
  // A missing handler acts like one that takes no name.
  if (!handler || !handler(app, invocation)) {
    // The handler may not take a call it has already answered or moved away.
    if (!invocation.answered()) {
      invocation.reject(command_not_found_text(command));
    }
  }
}

}  // namespace corvane::shell
