#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

class LogMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { setLogSinkForTesting({}); }

  std::vector<std::string> lines_;
};

TEST_F(LogMaskTest, EveryRegisteredSecretIsMaskedInEveryKindOfLine) {
  maskInLog("sk-ant-0123456789");
  maskInLog("abcdefghijklmnop_qrstuvwxyz012345");
  maskInLog("");  // nothing to mask: an unset key
  logFailure("[atom-parser] extractFirstLevelFallback failed —",
             R"(Error fetching: [401] {"error":"invalid x-api-key sk-ant-0123456789"})");
  hostLog("token abcdefghijklmnop_qrstuvwxyz012345 and again abcdefghijklmnop_qrstuvwxyz012345");
  logLine("sk-ant-0123456789sk-ant-0123456789 at the very start");
  logLine("nothing secret here");
  EXPECT_EQ(
      lines_,
      (std::vector<std::string>{
          R"([atom-parser] extractFirstLevelFallback failed — Error fetching: [401] {"error":"invalid x-api-key [hidden]"})",
          "[korvi] token [hidden] and again [hidden]",
          "[hidden][hidden] at the very start",
          "nothing secret here",
      }));
}

TEST_F(LogMaskTest, ASecretHoldingAnotherIsMaskedWhole) {
  maskInLog("key-1");
  maskInLog("key-1-longer");
  logLine("a key-1-longer b key-1 c");
  EXPECT_EQ(maskSecrets("key-1-longer"), "[hidden]");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "a [hidden] b [hidden] c");
}

}  // namespace
}  // namespace base
