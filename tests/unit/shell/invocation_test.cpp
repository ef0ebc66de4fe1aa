/*
 * Checks the rules an Invocation follows when answering, using a Responder that records every
 * result it receives. The first reply or reject reaches the responder and later ones are dropped.
 * A call destroyed without an answer rejects itself, naming the command. Moving a call hands the
 * duty to answer to the new owner. text_arg reads a string argument, or gives an error whose text
 * names the argument and the command.
 */
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell/fake_shell.hpp"
#include "shell/invocation.hpp"

namespace corvane::shell {
namespace {

using access::CallSite;
using access::PageKind;

// Keeps each result passed to respond, so a test can count the answers and read them.
class RecordingResponder final : public Responder {
 public:
  void respond(InvokeResult result) override { results.push_back(std::move(result)); }
  std::vector<InvokeResult> results;
};

// Every call here is cmd_x from the popup's local page, so expected error texts name cmd_x.
Invocation make_call(std::shared_ptr<RecordingResponder> responder, Json args = Json::object()) {
  return Invocation("cmd_x", std::move(args), CallSite{"popup", "popup", PageKind::Local, ""}, responder);
}

TEST(Invocation, FirstAnswerWinsAndLaterOnesAreIgnored) {
  auto responder = std::make_shared<RecordingResponder>();
  {
    auto call = make_call(responder);
    // The reply of 42 is the answer; the reject and the second reply after it change nothing.
    call.reply(42);
    call.reject("late");
    call.reply(7);
    EXPECT_TRUE(call.answered());
  }
  // Still one result after the call is destroyed: an answered call adds no "gave no answer"
  // rejection.
  ASSERT_EQ(responder->results.size(), 1u);
  EXPECT_EQ(*responder->results[0], Json(42));
}

TEST(Invocation, DroppedUnansweredCallIsRejectedNamingTheCommand) {
  auto responder = std::make_shared<RecordingResponder>();
  { auto call = make_call(responder); }
  ASSERT_EQ(responder->results.size(), 1u);
  EXPECT_EQ(responder->results[0].error(), "command cmd_x gave no answer");
}

TEST(Invocation, MovedCallAnswersOnceFromAnotherThread) {
  auto responder = std::make_shared<RecordingResponder>();
  auto call = make_call(responder);
  // The thread owns the moved call and answers through the same responder the test holds.
  std::thread task([moved = std::move(call)]() mutable { moved.reject("from the task"); });
  task.join();
  // The moved-from call neither answers nor rejects when it goes.
  call = make_call(std::make_shared<RecordingResponder>());
  ASSERT_EQ(responder->results.size(), 1u);
  EXPECT_EQ(responder->results[0].error(), "from the task");
}

TEST(Invocation, TextArgument) {
  struct Case {
    Json args;
    std::optional<std::string> value;
    std::string error;
  };
  // An empty string is a valid value; a number or null gives "expected a string", and arguments
  // that are not an object fail before any key is looked up.
  const std::vector<Case> cases = {
      {{{"locale", "zh"}}, "zh", ""},
      {{{"locale", ""}}, "", ""},
      {Json::object(), std::nullopt, "invalid args `locale` for command `cmd_x`: missing required key"},
      {{{"locale", 5}}, std::nullopt, "invalid args `locale` for command `cmd_x`: expected a string"},
      {{{"locale", nullptr}}, std::nullopt, "invalid args `locale` for command `cmd_x`: expected a string"},
      {Json::array({"zh"}), std::nullopt, "invalid args `locale` for command `cmd_x`: the arguments are not an object"},
  };
  for (const auto& c : cases) {
    auto call = make_call(std::make_shared<RecordingResponder>(), c.args);
    auto got = call.text_arg("locale");
    if (c.value) {
      ASSERT_TRUE(got) << c.args.dump();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got) << c.args.dump();
      EXPECT_EQ(got.error().text(), c.error);
    }
    // Answers each call so it does not end unanswered and reject itself.
    call.reply(nullptr);
  }
}

}  // namespace
}  // namespace corvane::shell
