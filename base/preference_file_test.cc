/*
 * Runs PreferenceFile against real files in a temporary directory. The fixture's path lies in a
 * "config" directory that SetUp() does not create, so the class has to make it. writeRaw() and
 * readRaw() go around the class to plant and inspect exact bytes. Since writes happen on another
 * thread, flush() or the destructor has to come before a look at the disk.
 */
#include "base/preference_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "base/temp_dir.h"

namespace base {
namespace {

class PreferenceFileTest : public testing::Test {
 protected:
  void SetUp() override { file_ = dir_.path() / "config" / "preferences.json"; }

  void writeRaw(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a PreferenceFile opens it.
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string readRaw() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  base::TempDir dir_{"korvi-prefs"};
  std::filesystem::path file_;
};

TEST_F(PreferenceFileTest, ChangesSurviveReopenInAnOwnerOnlyFileWithNoTemporaryLeft) {
  {
    PreferenceFile prefs(file_);
    EXPECT_EQ(prefs.getItem("korvi_settings"), std::nullopt);
    prefs.setItem("korvi_settings", R"({"tokenBudget":5000})");
    prefs.setItem("korvi-theme", "light");
    prefs.setItem("korvi-theme", "dark");
    prefs.setItem("korvi_usage", "{}");
    prefs.removeItem("korvi_usage");
    prefs.removeItem("never-set");
    EXPECT_EQ(prefs.getItem("korvi-theme"), "dark");  // served from memory at once
  }                                                   // the destructor flushes

  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file_.parent_path())) {
    ++entries;
  }
  // Only the preferences file itself may be there; a leftover temporary would make it two.
  EXPECT_EQ(entries, 1);

  PreferenceFile reopened(file_);
  EXPECT_EQ(reopened.getItem("korvi_settings"), R"({"tokenBudget":5000})");
  EXPECT_EQ(reopened.getItem("korvi-theme"), "dark");
  EXPECT_EQ(reopened.getItem("korvi_usage"), std::nullopt);
}

TEST_F(PreferenceFileTest, FlushPutsEveryChangeOnDisk) {
  PreferenceFile prefs(file_);
  // Many of these states may never reach the disk, as newer text replaces text still waiting; only
  // the last, 199, has to.
  for (int i = 0; i < 200; ++i) prefs.setItem("korvi_usage", std::to_string(i));
  prefs.flush();
  EXPECT_EQ(readRaw(), R"({"korvi_usage":"199"})");
}

TEST_F(PreferenceFileTest, DamagedFilesReadAsAbsentAndAreReplacedAtTheNextChange) {
  const std::string damaged[] = {
      "",
      R"({"korvi-theme":"li)",  // torn in the middle of a write
      "[\"korvi-theme\"]",      // not an object
      "\xff\xfe garbage \x01",  // not text at all
  };
  for (const auto& text : damaged) {
    // Overwrites the good file the previous round left. That round's object is gone by now, so no
    // late write can land on top.
    writeRaw(text);
    PreferenceFile prefs(file_);
    EXPECT_EQ(prefs.getItem("korvi-theme"), std::nullopt) << text;
    prefs.setItem("korvi-theme", "light");
    prefs.flush();
    EXPECT_EQ(readRaw(), R"({"korvi-theme":"light"})") << text;
  }
}

TEST_F(PreferenceFileTest, NonStringValuesReadAsAbsentWhileTheirNeighboursStay) {
  writeRaw(R"({"korvi-theme":"light","korvi_usage":{"chatInput":3},"n":5,"z":null})");
  PreferenceFile prefs(file_);
  EXPECT_EQ(prefs.getItem("korvi-theme"), "light");
  EXPECT_EQ(prefs.getItem("korvi_usage"), std::nullopt);
  EXPECT_EQ(prefs.getItem("n"), std::nullopt);
}

TEST_F(PreferenceFileTest, AFailedWriteKeepsMemoryAndTheNextChangeTriesAgain) {
  // The directory is in the way of the file, so every rename fails.
  std::filesystem::create_directories(file_);
  PreferenceFile prefs(file_);
  prefs.setItem("korvi-theme", "light");
  prefs.flush();  // must not hang on a failed write
  EXPECT_EQ(prefs.getItem("korvi-theme"), "light");
  // Clears the way, so that the next rename can succeed.
  std::filesystem::remove_all(file_);
  prefs.setItem("korvi_usage", "{}");
  prefs.flush();
  // The theme whose write failed is there as well, because each write holds the whole map. Keys
  // come out sorted, '-' before '_'.
  EXPECT_EQ(readRaw(), R"({"korvi-theme":"light","korvi_usage":"{}"})");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file_.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // the failed attempt left no temporary file behind
}

}  // namespace
}  // namespace base
