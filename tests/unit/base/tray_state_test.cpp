/*
 * Checks the two text forms of each tray state and of Intent. tray_state_json gives a compact JSON
 * object with a kind and, for Error, a message, and fmt_tray_state gives a debug form. Each table
 * row pairs a state with both expected strings.
 */
#include "base/tray_state.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct FormCase {
  TrayState state;
  const char* json;
  const char* debug;
};

TEST(TrayState, JsonAndDebugForms) {
  const FormCase cases[] = {
      {TrayState::logged_out(), R"({"kind":"LoggedOut"})", "LoggedOut"},
      {TrayState::paused(), R"({"kind":"Paused"})", "Paused"},
      {TrayState::connecting(), R"({"kind":"Connecting"})", "Connecting"},
      {TrayState::online(), R"({"kind":"Online"})", "Online"},
      {TrayState::error(""), R"({"kind":"Error","message":""})", R"(Error(""))"},
      {TrayState::error("say \"hi\"\nbye"), R"({"kind":"Error","message":"say \"hi\"\nbye"})",
       R"(Error("say \"hi\"\nbye"))"},
      {TrayState::error("\xE5\x90\xAF\xE5\x8A\xA8\xE5\xA4\xB1\xE8\xB4\xA5"),
       "{\"kind\":\"Error\",\"message\":\"\xE5\x90\xAF\xE5\x8A\xA8\xE5\xA4\xB1\xE8\xB4\xA5\"}",
       "Error(\"\xE5\x90\xAF\xE5\x8A\xA8\xE5\xA4\xB1\xE8\xB4\xA5\")"},
      {TrayState::error("tab\there\x01"), R"({"kind":"Error","message":"tab\there\u0001"})",
       R"(Error("tab\there\u{1}"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_state_json(c.state).dump(), c.json);
    EXPECT_EQ(fmt_tray_state(c.state), c.debug);
  }
}

TEST(TrayState, IntentDebugForm) {
  EXPECT_EQ(fmt_intent(Intent::Running), "Running");
  EXPECT_EQ(fmt_intent(Intent::Stopped), "Stopped");
}

}  // namespace
}  // namespace corvane
