#include "shell/dispatch.hpp"

#include <cmath>

#include <fmt/format.h>

namespace corvane::shell {
namespace {

// A non-negative integer argument, as the page's script sends listener numbers.
Result<std::uint64_t, ShellError> unsigned_arg(const Invocation& call, std::string_view key) {
  const auto& args = call.args();
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return ShellError{invalid_argument_text(call.command(), key, "missing required key")};
  }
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
  if (!it->is_number()) {
    return ShellError{invalid_argument_text(call.command(), key, "expected a number")};
  }
  const double value = it->get<double>();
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
  if (!is_valid_event_name(*event)) {
    return ShellError{invalid_argument_text(call.command(), "event",
                                            "event names may only hold letters, digits, '-', '/', ':' and '_'")};
  }
  return event;
}

// The window a window command acts on: the one named by "label", else the caller's.
Result<std::shared_ptr<Window>, ShellError> target_window(App& app, const Invocation& call) {
  std::string label = call.site().window_label;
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

void run_builtin(App& app, Invocation& call, const AccessPolicy& policy) {
  const std::string& command = call.command();

  if (command == "plugin:event|listen") {
    auto event = event_name_arg(call);
    if (!event) return call.reject(event.error().text());
    auto handler = unsigned_arg(call, "handler");
    if (!handler) return call.reject(handler.error().text());
    call.reply(app.events().listen(call.site().webview_label, *event, *handler));
    return;
  }
  if (command == "plugin:event|unlisten") {
    auto event = event_name_arg(call);
    if (!event) return call.reject(event.error().text());
    auto id = unsigned_arg(call, "eventId");
    if (!id) return call.reject(id.error().text());
    // Removing a listener that is already gone is not an error for the page.
    app.events().unlisten(call.site().webview_label, *event, *id);
    call.reply(nullptr);
    return;
  }
  if (command == "plugin:event|emit") {
    auto event = event_name_arg(call);
    if (!event) return call.reject(event.error().text());
    const auto it = call.args().find("payload");
    const Json payload = it == call.args().end() ? Json(nullptr) : *it;
    answer_void(call, app.emit(*event, payload));
    return;
  }
  if (command == "plugin:window|set_size" || command == "plugin:window|start_dragging" ||
      command == "plugin:window|internal_toggle_maximize") {
    auto window = target_window(app, call);
    if (!window) return call.reject(window.error().text());
    if (command == "plugin:window|set_size") {
      auto width = size_arg(call, "width");
      if (!width) return call.reject(width.error().text());
      auto height = size_arg(call, "height");
      if (!height) return call.reject(height.error().text());
      answer_void(call, (*window)->set_size(LogicalSize{*width, *height}));
    } else if (command == "plugin:window|start_dragging") {
      answer_void(call, (*window)->start_dragging());
    } else {
      answer_void(call, (*window)->toggle_maximize());
    }
    return;
  }
  if (command == "plugin:opener|open_url") {
    auto url = call.text_arg("url");
    if (!url) return call.reject(url.error().text());
    // The page may only hand addresses to the system's default handler; naming a
    // program to open them with would let it start any program.
    if (const auto with = call.args().find("with"); with != call.args().end() && !with->is_null()) {
      return call.reject(invalid_argument_text(command, "with", "choosing the program is not supported"));
    }
    if (!policy.opener_allows || !policy.opener_allows(*url)) {
      return call.reject(fmt::format("not allowed to open url {}", *url));
    }
    answer_void(call, app.open_url(*url));
    return;
  }
  call.reject(command_not_implemented_text(command));
}

}  // namespace

bool accepts_own_commands(const CallSite& site) {
  return site.page == PageKind::Local && site.window_label == context::POPUP_WINDOW_LABEL;
}

void dispatch_invocation(App& app, Invocation invocation, const AccessPolicy& policy, const CommandHandler& handler) {
  const std::string command = invocation.command();
  if (command.starts_with(BUILTIN_PREFIX)) {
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
  if (!handler || !handler(app, invocation)) {
    // The handler may not take a call it has already answered or moved away.
    if (!invocation.answered()) {
      invocation.reject(command_not_found_text(command));
    }
  }
}

}  // namespace corvane::shell
