/*
 * Checks that the file service reads and writes only paths the user picked in a dialog, and that
 * only certain kinds of address count as openable. The fixture builds the dialogs and the file
 * service on one ChosenPaths: a path accepted in a dialog becomes usable through the file calls,
 * and others fail with a "forbidden path" error. The scripted tests put the dialog's answer in an
 * environment variable before they open it. One test drives a real GTK chooser from a posted
 * callback and is skipped when GTK cannot start.
 */
#include "host/desktop_services.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/gobject_ptr.h"

namespace host {
namespace {

// Runs the task to its end and hands back the text of a thrown std::exception. A task that ends
// normally yields no message, so a comparison with an expected error also fails when nothing was
// refused.
std::string errorOf(base::Task<void> task) {
  try {
    base::runUntilComplete(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

void clickSave(GtkFileChooser* chooser, gpointer) {
  // Disconnects itself first, so a later folder change cannot click Save twice. The match is on
  // the function and null data, the pair used when connecting; on a direct call it simply finds
  // nothing.
  g_signal_handlers_disconnect_by_func(chooser, reinterpret_cast<gpointer>(clickSave), nullptr);
  gtk_button_clicked(
      GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
}

class ChosenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chosen = (dir / "chosen.korvi.json").string();
    other = (dir / "other.txt").string();
    // Both files exist, so a refused read cannot be mistaken for a missing file. Each temporary
    // stream closes at the end of its statement, which puts the text on disk before the test body
    // starts.
    std::ofstream(chosen) << "chosen text ✓";
    std::ofstream(other) << "secret";
  }
  void TearDown() override {
    // The environment belongs to the whole process: a value left behind would also answer the
    // dialogs of later tests, including the one that needs the real chooser.
    unsetenv(std::string(kScriptedDialogVariable).c_str());
  }
  void answerDialogsWith(const std::string& value) {
    setenv(std::string(kScriptedDialogVariable).c_str(), value.c_str(), 1);
  }

  // The order of these members matters: dir comes from scratch, and dialogs and files are built on
  // paths. Destruction runs in reverse, so the temporary directory goes last.
  base::TempDir scratch{"korvi-files"};
  std::filesystem::path dir = scratch.path();
  std::string chosen, other;
  ChosenPaths paths;
  GtkDialogs dialogs{paths};
  ChosenPathFiles files{paths};
};

TEST_F(ChosenFilesTest, OnlyThePathChosenInADialogCanBeRead) {
  // errorOf takes a Task<void>, so the read is wrapped in a coroutine lambda. Its captures stay
  // valid because the lambda object lives until the end of the full expression, after errorOf has
  // run the task.
  EXPECT_EQ(errorOf([&]() -> base::Task<void> { co_await files.readTextFile(chosen); }()),
            "forbidden path: " + chosen);

  answerDialogsWith(chosen);
  auto picked =
      base::runUntilComplete(dialogs.open({{{"Korvi session", {"json"}}}, false, {}, {}}));
  EXPECT_EQ(picked, chosen);
  EXPECT_EQ(base::runUntilComplete(files.readTextFile(chosen)), "chosen text ✓");
  // Another spelling is not the choice: through a symbolic link, ".." leads elsewhere.
  std::filesystem::create_directory_symlink("/", dir / "up");
  // With "up" linked to "/", the system resolves up/.. to "/" and would look for
  // /chosen.korvi.json. Shortening the text alone would drop "up/.." and give the granted path, so
  // a check that did so would wrongly accept this one.
  std::string around = (dir / "up" / ".." / "chosen.korvi.json").string();
  EXPECT_EQ(errorOf([&]() -> base::Task<void> { co_await files.readTextFile(around); }()),
            "forbidden path: " + around);

  EXPECT_EQ(errorOf([&]() -> base::Task<void> { co_await files.readTextFile(other); }()),
            "forbidden path: " + other);
  EXPECT_EQ(errorOf(files.writeTextFile(other, "x")), "forbidden path: " + other);
}

TEST_F(ChosenFilesTest, SaveDialogGrantsWritingANewFile) {
  // No file exists here when the path is granted, so the grant has to work for a name that cannot
  // be looked up on disk yet.
  std::string target = (dir / "new.korvi.json").string();
  answerDialogsWith(target);
  EXPECT_EQ(base::runUntilComplete(dialogs.save({"new.korvi.json", {}, {}})), target);
  base::runUntilComplete(files.writeTextFile(target, "{\"a\":1}"));
  // The second text is shorter (2 bytes after 7), so leftovers of the first would show in the
  // read. One grant also covers both writes and the read.
  base::runUntilComplete(files.writeTextFile(target, "{}"));  // replaced, not appended
  EXPECT_EQ(base::runUntilComplete(files.readTextFile(target)), "{}");
}

TEST_F(ChosenFilesTest, CancelledDialogGrantsNothingAndFileErrorsPassThrough) {
  answerDialogsWith("");
  EXPECT_EQ(base::runUntilComplete(dialogs.open({})), std::nullopt);

  // The folder "missing" is never created: the path is granted, yet opening it fails, and the
  // system's error arrives with the path in front.
  std::string gone = (dir / "missing" / "x.json").string();
  answerDialogsWith(gone);
  base::runUntilComplete(dialogs.save({}));
  EXPECT_EQ(errorOf(files.writeTextFile(gone, "x")), gone + ": No such file or directory");
}

// The chooser the user sees: modal to the main window, with the caller's filters; what the
// user accepts is granted, a cancel grants nothing.
TEST_F(ChosenFilesTest, TheNativeChooserIsModalFilteredAndGrantsTheAcceptedFile) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs DISPLAY";
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  dialogs.setParent(GTK_WINDOW(parent));

  struct Seen {
    bool modal = false;
    bool transient = false;
    std::vector<std::string> filters;
  };
  // Answers the chooser that is on screen once the dialog has been shown.
  auto answer = [&](Seen& seen, const std::string& pick) {
    // Posted before the dialog is opened and run by the loop while the dialog waits. It holds seen
    // by reference, so that object must outlive the dialog call; pick is copied.
    base::post([&seen, pick, parent] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item; item = item->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) ||
            !gtk_widget_get_visible(GTK_WIDGET(item->data)))
          continue;
        auto* dialog = GTK_WINDOW(item->data);
        // The properties are read before the answer, since answering may close the dialog.
        seen.modal = gtk_window_get_modal(dialog);
        seen.transient = gtk_window_get_transient_for(dialog) == GTK_WINDOW(parent);
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = filters; f; f = f->next)
          seen.filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        g_slist_free(filters);
        if (pick.empty()) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        } else {
          // As the user does it: Save once the proposed folder is shown (the chooser
          // checks the name against it before it answers).
          platform::GCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
          // The chooser may load its folder late. For a pick of dir/saved.korvi.json the folder
          // must be dir; until it is, the click waits for the folder-change signal.
          if (folder &&
              std::filesystem::path(folder.get()) == std::filesystem::path(pick).parent_path()) {
            clickSave(GTK_FILE_CHOOSER(dialog), nullptr);
          } else {
            g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(clickSave), nullptr);
          }
        }
      }
      g_list_free(windows);
    });
  };

  Seen cancelled;
  answer(cancelled, "");
  EXPECT_EQ(base::runUntilComplete(
                dialogs.open({{{"Korvi session", {"json"}}}, false, {}, dir.string()})),
            std::nullopt);
  EXPECT_TRUE(cancelled.modal);
  EXPECT_TRUE(cancelled.transient);
  EXPECT_EQ(cancelled.filters, std::vector<std::string>{"Korvi session"});

  Seen saved;
  std::string target = (dir / "saved.korvi.json").string();
  answer(saved, target);
  // The callback types no name: Save accepts the one proposed from this target, which is why the
  // result equals it.
  EXPECT_EQ(base::runUntilComplete(dialogs.save({target, {{"Korvi session", {"json"}}}, {}})),
            target);
  base::runUntilComplete(files.writeTextFile(target, "saved"));
  EXPECT_EQ(base::runUntilComplete(files.readTextFile(target)), "saved");
  // GTK keeps its own reference to a toplevel window, so it stays until it is destroyed
  // explicitly.
  gtk_widget_destroy(parent);
}

TEST(Opener, AllowsOnlyWebMailAndTelephoneAddresses) {
  // The rows cover the edges of the rule: the scheme's case is ignored, web addresses need "//"
  // while mail and telephone ones do not, and a leading space is not trimmed away.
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
