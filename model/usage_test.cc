/*
 * Runs the usage store over a real preference file and checks counters, notifications and the
 * stored JSON text. A restart is played by letting one store and its preference object go out of
 * scope, then building new ones on the same path.
 */
#include "model/usage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/temp_dir.h"
#include "base/json.h"
#include "base/preference_file.h"

namespace model {
namespace {

// The real preference file, in a directory of the test's own.
class UsageStoreTest : public testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "preferences.json"; }

  base::TempDir dir_{"korvi-usage"};
};

TEST_F(UsageStoreTest, ChatReplyCountsBothSetsAndPersistsInFieldOrder) {
  base::PreferenceFile prefs(file());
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
  // The whole text is compared, so the order of the fields counts as well as their values.
  EXPECT_EQ(prefs.getItem("korvi_usage"),
            R"({"chatInput":100,"chatOutput":50,"parserInput":0,"parserOutput":0})");
}

TEST_F(UsageStoreTest, RestartKeepsLifetimeOnlyAndResetZeroesBoth) {
  {
    base::PreferenceFile prefs(file());
    UsageStore first(prefs);
    first.addParserUsage(7, 3);
    first.addParserUsage(1, 1);  // a second attempt counts too
  }
  base::PreferenceFile prefs(file());
  UsageStore second(prefs);
  EXPECT_EQ(second.lifetimeParserInput(), 8);
  EXPECT_EQ(second.lifetimeParserOutput(), 4);
  EXPECT_EQ(second.sessionTotal(), 0);
  // Makes both sets non-zero before the reset: all-time stands at 22 (12 reloaded plus 10), this
  // start at 10.
  second.addChatUsage(5, 5);
  second.resetLifetime();
  EXPECT_EQ(second.lifetimeTotal(), 0);
  EXPECT_EQ(second.sessionTotal(), 0);
  EXPECT_EQ(prefs.getItem("korvi_usage"),
            R"({"chatInput":0,"chatOutput":0,"parserInput":0,"parserOutput":0})");
}

TEST_F(UsageStoreTest, DamagedRecordsCountAsZeros) {
  // The first two cases are no JSON object, so the whole record is dropped. In the others a bad
  // field gives 0 without harming its neighbours, as the 9 beside three bad values shows. The last
  // pair sits on either side of the signed 64-bit limit.
  const std::pair<std::string, UsageCounters> cases[] = {
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"chatInput":"12","chatOutput":-4,"parserInput":2.5,"parserOutput":9})", {0, 0, 0, 9}},
      {R"({"chatInput":12})", {12, 0, 0, 0}},
      {R"({"chatInput":18446744073709551615,"chatOutput":9223372036854775807})",
       {0, 9223372036854775807, 0, 0}},
  };
  for (const auto& [stored, expected] : cases) {
    {
      // The writer's scope ends before the store's own preference object is built on that file.
      base::PreferenceFile writer(file());
      writer.setItem("korvi_usage", stored);
    }
    base::PreferenceFile prefs(file());
    UsageStore usage(prefs);
    EXPECT_EQ(usage.lifetime(), expected) << stored;
  }
}

}  // namespace
}  // namespace model
