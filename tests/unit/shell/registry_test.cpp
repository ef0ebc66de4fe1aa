#include <gtest/gtest.h>

#include "shell/event_registry.hpp"
#include "shell/state_registry.hpp"
#include "shell/tray.hpp"

namespace corvane::shell {
namespace {

struct Counter {
  int value = 0;
};

TEST(StateRegistry, RegistersOncePerTypeAndKeepsTheFirst) {
  StateRegistry states;
  EXPECT_EQ(states.try_get<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>(Counter{2})));
  ASSERT_NE(states.try_get<Counter>(), nullptr);
  EXPECT_EQ(states.try_get<Counter>(), first.get());
  EXPECT_EQ(states.try_get<int>(), nullptr);
}

TEST(EventRegistry, DeliversPerPageInSubscriptionOrder) {
  EventRegistry events;
  const auto a = events.listen("popup", "tray_state_changed", 11);
  events.listen("other", "tray_state_changed", 5);
  events.listen("popup", "something_else", 99);
  events.listen("popup", "tray_state_changed", 12);

  auto targets = events.targets("tray_state_changed");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].webview_label, "popup");
  EXPECT_EQ(targets[0].handlers, (std::vector<std::uint64_t>{11, 12}));
  EXPECT_EQ(targets[1].webview_label, "other");

  // Only the page that subscribed can remove its listener, and only under its event.
  EXPECT_FALSE(events.unlisten("other", "tray_state_changed", a));
  EXPECT_FALSE(events.unlisten("popup", "something_else", a));
  EXPECT_TRUE(events.unlisten("popup", "tray_state_changed", a));
  EXPECT_FALSE(events.unlisten("popup", "tray_state_changed", a));
  targets = events.targets("tray_state_changed");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].webview_label, "other");
  EXPECT_EQ(targets[1].handlers, (std::vector<std::uint64_t>{12}));

  events.forget_webview("popup");
  targets = events.targets("tray_state_changed");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].webview_label, "other");
  EXPECT_TRUE(events.targets("something_else").empty());
}

TEST(EventRegistry, EventNames) {
  for (const char* name : {"tray_state_changed", "a", "ns:event/sub-1"}) EXPECT_TRUE(is_valid_event_name(name)) << name;
  for (const char* name : {"", "has space", "quote\"", "semi;colon", "é"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(Menu, RejectsItemsThatCannotBeToldApart) {
  EXPECT_TRUE(Menu::create({MenuItem{"a", "A"}, MenuSeparator{}, MenuItem{"b", "B"}, MenuSeparator{}}));
  auto missing = Menu::create({MenuItem{"", "Nameless"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "menu item \"Nameless\" has no id");
  auto twice = Menu::create({MenuItem{"a", "A"}, MenuItem{"a", "Again"}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "menu item id \"a\" is used twice");
}

}  // namespace
}  // namespace corvane::shell
