#include "app/status_reply.hpp"

#include <gtest/gtest.h>

#include "shell/json.hpp"

namespace corvane::app {
namespace {

TEST(StatusReplyJson, CompactInKeyOrder) {
  struct Case {
    StatusReply reply;
    const char* json;
  } cases[] = {
      {{TrayState::logged_out(), false, {}, "https://corvane.example", std::nullopt},
       R"json({"tray":{"kind":"LoggedOut"},"logged_in":false,"cli_hits":[],"base_url":"https://corvane.example","locale":null})json"},
      {{TrayState::error("edge exited cleanly"), true,
        {{CliHit::Kind::Binary, "/usr/bin/corvane-edge"}, {CliHit::Kind::Autostart, "Systemd unit: corvane-edge (/x)"}},
        "http://h/", "fr"},
       R"json({"tray":{"kind":"Error","message":"edge exited cleanly"},"logged_in":true,"cli_hits":[{"kind":"binary","detail":"/usr/bin/corvane-edge"},{"kind":"autostart","detail":"Systemd unit: corvane-edge (/x)"}],"base_url":"http://h/","locale":"fr"})json"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::dump_json(status_reply_json(c.reply)), c.json);
}

TEST(StatusReplyJson, InvalidUtf8StillSerialises) {
  StatusReply reply{TrayState::paused(), true, {}, "https://h\xff", "en"};
  EXPECT_EQ(shell::dump_json(status_reply_json(reply)),
            "{\"tray\":{\"kind\":\"Paused\"},\"logged_in\":true,\"cli_hits\":[],\"base_url\":\"https://h\xEF\xBF\xBD\",\"locale\":\"en\"}");
  // An agent's error text may hold any bytes as well.
  EXPECT_EQ(shell::dump_json(tray_state_json(TrayState::error("exit \xff"))),
            "{\"kind\":\"Error\",\"message\":\"exit \xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace corvane::app
