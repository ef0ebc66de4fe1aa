/*
 * Exercises the shell's command dispatch through FakeShell. invoke sends a command with JSON
 * arguments from a call site, and wait gives a result that is checked for presence before its
 * value or error is read. Program commands go to the handler given to set_command_handler, and
 * only from the popup window's local page. Built-in "plugin:" commands are first judged by
 * refuse_builtin and then run by the shell itself. ProgramCommands records what reaches its
 * handler and can answer from a thread of its own, after the handler has returned.
 */
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_shell/fake_shell.hpp"
#include "shell/dispatch.hpp"

namespace corvane::shell {
namespace {

using access::CallSite;
using access::PageKind;
using testing::FakeShell;

// A handler that takes "cmd_echo" (answered at once) and "cmd_later" (answered from a
// task thread), and records which calls reached it.
struct ProgramCommands {
  // Names of the calls that reached the handler, checked empty wherever a call must be stopped
  // earlier.
  std::vector<std::string> seen;
  // Threads answering cmd_later, joined in the destructor so none outlives the object whose
  // handler started them.
  std::vector<std::thread> tasks;

  CommandHandler handler() {
    // Captures this, so the ProgramCommands object must outlive the shell's use of the handler.
    // Returning false makes the dispatch answer "command <name> not found".
    return [this](App&, Invocation& call) {
      seen.push_back(call.command());
      if (call.command() == "cmd_echo") {
        auto text = call.text_arg("text");
        // A missing or non-string text is rejected with the argument error's text, for example
        // "invalid args `text` for command `cmd_echo`: missing required key".
        if (!text) {
          call.reject(text.error().text());
        } else {
          call.reply(*text);
        }
        return true;
      }
      if (call.command() == "cmd_later") {
        // The Invocation is moved into the thread, which gives the only answer later; the
        // moved-from call left with the dispatch does not answer.
        tasks.emplace_back([moved = std::move(call)]() mutable { moved.reply("done"); });
        return true;
      }
      return false;
    };
  }
  ~ProgramCommands() {
    // Joining here means every deferred reply has been sent before the object goes away.
    for (auto& t : tasks) t.join();
  }
};

// Both labels of the site are set to the window name.
CallSite site(std::string window, PageKind page, std::string url = "corvane://localhost/") {
  return CallSite{window, window, page, std::move(url)};
}

TEST(Dispatch, ProgramCommandsOnlyFromTheShellsOwnPopupPage) {
  struct Case {
    const char* what;
    CallSite from;
    bool accepted;
  };
  // Only a local page in the popup is accepted; a remote page in the popup and a local page in
  // another window are both refused.
  const std::vector<Case> cases = {
      {"popup, local page", site("popup", PageKind::Local), true},
      {"popup, remote page", site("popup", PageKind::Remote, "https://evil.example/"), false},
      {"other window, local page", site("settings", PageKind::Local), false},
  };
  for (const auto& c : cases) {
    auto shell = FakeShell::create();
    ProgramCommands program;
    shell->set_command_handler(program.handler());
    // wait blocks until the call has been answered.
    auto result = shell->invoke("cmd_echo", {{"text", "hi"}}, c.from).wait();
    ASSERT_TRUE(result) << c.what;
    if (c.accepted) {
      EXPECT_EQ(**result, Json("hi")) << c.what;
    } else {
      ASSERT_TRUE(result->has_error()) << c.what;
      EXPECT_NE(result->error().find("cmd_echo"), std::string::npos) << c.what;
      EXPECT_NE(result->error().find("not allowed"), std::string::npos) << c.what;
      // A refused call is stopped before the handler, so nothing is recorded.
      EXPECT_TRUE(program.seen.empty()) << c.what;
    }
  }
}

TEST(Dispatch, ProgramCommandAnswers) {
  auto shell = FakeShell::create();
  ProgramCommands program;
  shell->set_command_handler(program.handler());

  // A name the handler does not take, also one differing only in case or a blank.
  for (const char* name : {"cmd_unknown", "CMD_ECHO", "cmd_echo "}) {
    // Names match exactly, so "CMD_ECHO" and "cmd_echo " with a trailing blank are both not found.
    auto result = shell->invoke(name).wait();
    ASSERT_TRUE(result && result->has_error());
    // For example "command cmd_unknown not found".
    EXPECT_EQ(result->error(), fmt::format("command {} not found", name));
  }

  auto missing = shell->invoke("cmd_echo").wait();
  ASSERT_TRUE(missing && missing->has_error());
  EXPECT_EQ(missing->error(), "invalid args `text` for command `cmd_echo`: missing required key");

  // The reply comes from a task thread after the handler has already returned true.
  auto later = shell->invoke("cmd_later");
  auto result = later.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(**result, Json("done"));
  // One answer: the thread's reply, with no extra rejection from the moved-from call.
  EXPECT_EQ(later.answer_count(), 1);
}

TEST(Dispatch, BuiltinsAreJudgedBeforeTheyRun) {
  auto shell = FakeShell::create();
  ProgramCommands program;
  shell->set_command_handler(program.handler());
  // Allows only set_size; every other built-in gets "refused " followed by its name.
  shell->refuse_builtin = [](std::string_view command, const CallSite&) -> std::optional<std::string> {
    if (command == "plugin:window|set_size") return std::nullopt;
    return fmt::format("refused {}", command);
  };

  auto refused = shell->invoke("plugin:window|close").wait();
  ASSERT_TRUE(refused && refused->has_error());
  EXPECT_EQ(refused->error(), "refused plugin:window|close");

  auto granted = shell->invoke("plugin:window|set_size", {{"label", "popup"}, {"width", 320}, {"height", 240}}).wait();
  ASSERT_TRUE(granted);
  EXPECT_TRUE(granted->has_value()) << granted->error();
  // The size is applied to the popup once, recorded as width x height.
  EXPECT_EQ(shell->popup()->operations(), (std::vector<std::string>{"set_size(320x240)"}));
  // Built-in names never reach the program's handler, refused or not.
  EXPECT_TRUE(program.seen.empty());
}

TEST(Dispatch, BuiltinArgumentsAndOutcomes) {
  struct Case {
    std::string command;
    Json args;
    std::optional<Json> value;  // expected success value, else an error containing `error`
    std::string error;
  };
  // A fractional height is taken, but a negative or text width is not; a label naming no window
  // fails; an event name with a blank, a negative handler and an unexpected "with" argument are
  // rejected; unlistening an id that was never issued succeeds; an unknown built-in is "not
  // implemented".
  const std::vector<Case> cases = {
      {"plugin:window|set_size", {{"width", 300}, {"height", 200.5}}, Json(nullptr), ""},
      {"plugin:window|set_size", {{"width", -1}, {"height", 200}}, std::nullopt, "invalid args `width`"},
      {"plugin:window|set_size", {{"width", "wide"}, {"height", 200}}, std::nullopt, "invalid args `width`"},
      {"plugin:window|set_size", {{"width", 300}}, std::nullopt, "invalid args `height`"},
      {"plugin:window|set_size", {{"label", "nope"}, {"width", 1}, {"height", 1}}, std::nullopt, "window not found: nope"},
      {"plugin:window|start_dragging", Json::object(), Json(nullptr), ""},
      {"plugin:window|internal_toggle_maximize", Json::object(), Json(nullptr), ""},
      {"plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}, std::nullopt, "invalid args `event`"},
      {"plugin:event|listen", {{"event", "x"}, {"handler", -3}}, std::nullopt, "invalid args `handler`"},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 12345}}, Json(nullptr), ""},
      {"plugin:opener|open_url", {{"url", "https://corvane.example/dashboard/"}}, Json(nullptr), ""},
      {"plugin:opener|open_url", {{"url", "mailto:help@corvane.example"}}, Json(nullptr), ""},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, std::nullopt, "not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", {{"url", "https://x.example"}, {"with", "xterm"}}, std::nullopt, "invalid args `with`"},
      {"plugin:window|title", Json::object(), std::nullopt, "command plugin:window|title not implemented"},
  };
  for (const auto& c : cases) {
    // A fresh shell per case, so listeners or operations from one case cannot affect the next.
    auto shell = FakeShell::create();
    auto result = shell->invoke(c.command, c.args).wait();
    ASSERT_TRUE(result) << c.command << " " << c.args.dump();
    if (c.value) {
      ASSERT_TRUE(result->has_value()) << c.command << " " << c.args.dump() << ": " << result->error();
      EXPECT_EQ(**result, *c.value);
    } else {
      ASSERT_TRUE(result->has_error()) << c.command << " " << c.args.dump();
      // Errors are matched by substring, so each case gives only a distinctive part of the text.
      EXPECT_NE(result->error().find(c.error), std::string::npos) << result->error();
    }
  }
}

TEST(Dispatch, ListenEmitUnlistenRoundTrip) {
  auto shell = FakeShell::create();
  // listen registers handler 3 for the event and returns a numeric id that unlisten takes later.
  auto listened = shell->invoke("plugin:event|listen", {{"event", "tray_state_changed"}, {"handler", 3}}).wait();
  ASSERT_TRUE(listened && listened->has_value());
  const auto id = (**listened).get<std::uint64_t>();

  auto targets = shell->events().targets("tray_state_changed");
  ASSERT_EQ(targets.size(), 1u);
  // The target is the popup's webview because invoke without a site calls from the popup's local
  // page, as ProgramCommandAnswers also relies on.
  EXPECT_EQ(targets[0].webview_label, "popup");
  EXPECT_EQ(targets[0].handlers, (std::vector<std::uint64_t>{3}));

  // emit records the payload in emitted() instead of delivering it to a page.
  auto emitted = shell->invoke("plugin:event|emit", {{"event", "tray_state_changed"}, {"payload", {{"kind", "Online"}}}}).wait();
  ASSERT_TRUE(emitted && emitted->has_value());
  ASSERT_EQ(shell->emitted().size(), 1u);
  EXPECT_EQ(shell->emitted()[0].payload, (Json{{"kind", "Online"}}));

  // Unlistening with the id from listen removes the event's only target.
  auto unlistened = shell->invoke("plugin:event|unlisten", {{"event", "tray_state_changed"}, {"eventId", id}}).wait();
  ASSERT_TRUE(unlistened && unlistened->has_value());
  EXPECT_TRUE(shell->events().targets("tray_state_changed").empty());
}

TEST(Dispatch, OpenerFailureTextIsTheReply) {
  auto shell = FakeShell::create();
  // Makes the fake opener fail, and the dispatch passes that text back unchanged as the error.
  shell->open_url_error = "no handler for https";
  auto result = shell->invoke("plugin:opener|open_url", {{"url", "https://corvane.example/"}}).wait();
  ASSERT_TRUE(result && result->has_error());
  EXPECT_EQ(result->error(), "no handler for https");
}

}  // namespace
}  // namespace corvane::shell
