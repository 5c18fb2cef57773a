#include "model/usage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json.h"

namespace model {
namespace {

class MemoryPreferences : public base::Preferences {
 public:
  std::optional<std::string> getItem(std::string_view key) const override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void setItem(std::string_view key, std::string value) override {
    values[std::string(key)] = std::move(value);
  }
  void removeItem(std::string_view key) override { values.erase(std::string(key)); }
  std::map<std::string, std::string> values;
};

TEST(UsageStoreTest, ChatReplyCountsBothSetsAndPersistsInFieldOrder) {
  MemoryPreferences prefs;
  UsageStore usage(prefs);
  EXPECT_EQ(usage.sessionTotal(), 0);
  EXPECT_EQ(usage.lifetimeTotal(), 0);
  int notifications = 0;
  auto sub = usage.subscribe([&] { ++notifications; });
  usage.addChatUsage(100, 50);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(usage.lifetimeChatInput(), 100);
  EXPECT_EQ(usage.sessionChatOutput(), 50);
  EXPECT_EQ(usage.sessionTotal(), 150);
  EXPECT_EQ(usage.lifetimeTotal(), 150);
  EXPECT_EQ(prefs.values.at("korvi_usage"),
            R"({"chatInput":100,"chatOutput":50,"parserInput":0,"parserOutput":0})");
}

TEST(UsageStoreTest, RestartKeepsLifetimeOnlyAndResetZeroesBoth) {
  MemoryPreferences prefs;
  {
    UsageStore first(prefs);
    first.addParserUsage(7, 3);
    first.addParserUsage(1, 1);  // a second attempt counts too
  }
  UsageStore second(prefs);
  EXPECT_EQ(second.lifetimeParserInput(), 8);
  EXPECT_EQ(second.lifetimeParserOutput(), 4);
  EXPECT_EQ(second.sessionTotal(), 0);
  second.addChatUsage(5, 5);
  second.resetLifetime();
  EXPECT_EQ(second.lifetimeTotal(), 0);
  EXPECT_EQ(second.sessionTotal(), 0);
}

TEST(UsageStoreTest, DamagedRecordsCountAsZeros) {
  const std::pair<std::string, UsageCounters> cases[] = {
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"chatInput":"12","chatOutput":-4,"parserInput":2.5,"parserOutput":9})", {0, 0, 0, 9}},
      {R"({"chatInput":12})", {12, 0, 0, 0}},
  };
  for (const auto& [stored, expected] : cases) {
    MemoryPreferences prefs;
    prefs.values["korvi_usage"] = stored;
    UsageStore usage(prefs);
    EXPECT_EQ(usage.lifetime(), expected) << stored;
  }
}

}  // namespace
}  // namespace model
