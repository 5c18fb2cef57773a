#include "host/desktop_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/runtime.h"

namespace host {
namespace {

std::string errorOf(base::Task<void> task) {
  try {
    base::runUntilComplete(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class ChosenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::path(::testing::TempDir()) /
          ("korvi-files-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    chosen = (dir / "chosen.korvi.json").string();
    other = (dir / "other.txt").string();
    std::ofstream(chosen) << "chosen text ✓";
    std::ofstream(other) << "secret";
  }
  void TearDown() override {
    unsetenv(std::string(kScriptedDialogVariable).c_str());
    std::filesystem::remove_all(dir);
  }
  void answerDialogsWith(const std::string& value) {
    setenv(std::string(kScriptedDialogVariable).c_str(), value.c_str(), 1);
  }

  std::filesystem::path dir;
  std::string chosen, other;
  ChosenPaths paths;
  GtkDialogs dialogs{paths};
  ChosenPathFiles files{paths};
};

TEST_F(ChosenFilesTest, OnlyThePathChosenInADialogCanBeRead) {
  EXPECT_EQ(errorOf([&]() -> base::Task<void> { co_await files.readTextFile(chosen); }()),
            "forbidden path: " + chosen);

  answerDialogsWith(chosen);
  auto picked =
      base::runUntilComplete(dialogs.open({{{"Korvi session", {"json"}}}, false, {}, {}}));
  EXPECT_EQ(picked, chosen);
  EXPECT_EQ(base::runUntilComplete(files.readTextFile(chosen)), "chosen text ✓");
  // Another spelling is not the choice: through a symbolic link, ".." leads elsewhere.
  std::filesystem::create_directory_symlink("/", dir / "up");
  std::string around = (dir / "up" / ".." / "chosen.korvi.json").string();
  EXPECT_EQ(errorOf([&]() -> base::Task<void> { co_await files.readTextFile(around); }()),
            "forbidden path: " + around);

  EXPECT_EQ(errorOf([&]() -> base::Task<void> { co_await files.readTextFile(other); }()),
            "forbidden path: " + other);
  EXPECT_EQ(errorOf(files.writeTextFile(other, "x")), "forbidden path: " + other);
}

TEST_F(ChosenFilesTest, SaveDialogGrantsWritingANewFile) {
  std::string target = (dir / "new.korvi.json").string();
  answerDialogsWith(target);
  EXPECT_EQ(base::runUntilComplete(dialogs.save({"new.korvi.json", {}, {}})), target);
  base::runUntilComplete(files.writeTextFile(target, "{\"a\":1}"));
  base::runUntilComplete(files.writeTextFile(target, "{}"));  // replaced, not appended
  EXPECT_EQ(base::runUntilComplete(files.readTextFile(target)), "{}");
}

TEST_F(ChosenFilesTest, CancelledDialogGrantsNothingAndFileErrorsPassThrough) {
  answerDialogsWith("");
  EXPECT_EQ(base::runUntilComplete(dialogs.open({})), std::nullopt);

  std::string gone = (dir / "missing" / "x.json").string();
  answerDialogsWith(gone);
  base::runUntilComplete(dialogs.save({}));
  EXPECT_EQ(errorOf(files.writeTextFile(gone, "x")), gone + ": No such file or directory");
}

TEST(Opener, AllowsOnlyWebMailAndTelephoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://example.com/a", true},
               {"http://127.0.0.1:1/", true},
               {"HTTPS://EXAMPLE.COM", true},
               {"mailto:a@example.com", true},
               {"tel:+123", true},
               {"file:///etc/passwd", false},
               {"data:text/html,hi", false},
               {"javascript:alert(1)", false},
               {"https:no-slashes", false},
               {"", false},
               {"korvi://localhost/", false},
               {" https://example.com", false}};
  for (const auto& c : cases) EXPECT_EQ(isOpenableUrl(c.url), c.allowed) << c.url;

  DesktopOpener opener;
  EXPECT_EQ(errorOf(opener.openUrl("file:///etc/passwd")),
            "Not allowed to open url file:///etc/passwd");
}

}  // namespace
}  // namespace host
