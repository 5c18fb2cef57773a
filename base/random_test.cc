/*
 * Checks the form of newUuid() and that a thousand results in a row all differ.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace base {
namespace {

TEST(UuidTest, IsVersionFourLowerCaseHyphenatedAndFresh) {
  // [89ab] are the digits left when the top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = newUuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000U);
}

}  // namespace
}  // namespace base
