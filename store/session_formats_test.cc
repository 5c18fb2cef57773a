/*
 * Checks the format lookups and both dialog flows, with scripted dialogs standing in for the user
 * and real files in a temporary directory. The export test compares each file written with what
 * exportText returns for the same data. The import test feeds files of its own making back through
 * the open dialog, including one whose extension contradicts its content. Both start from the same
 * small session.
 */
#include "store/session_formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/temp_dir.h"
#include "store/desktop_testing.h"

namespace store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two atoms, the second a noise child of the first. It is copied from the root, so it shares the
// session and timestamp. Only the root has a position and a measured height, and the title holds a
// colon and a space, so a proposed file name has to replace them.
SessionExport sample() {
  SessionExport data;
  data.session.id = "s";
  data.session.title = "Plan: Q3";
  model::Atom root;
  root.id = "r";
  root.title = "Root";
  root.session_id = "s";
  root.timestamp = 5;
  model::Atom noise = root;
  noise.id = "n";
  noise.title = "Hello";
  noise.parent_id = "r";
  noise.noise = true;
  data.atoms = {root, noise};
  data.positions = {{"r", {10, 20}}};
  data.cardHeights = {{"r", 77}};
  return data;
}

TEST(SessionFormats, AreNamedAndChosenByExtension) {
  for (SessionFormat format :
       {SessionFormat::kKorvi, SessionFormat::kCanvas, SessionFormat::kMarkdown}) {
    // A round trip through both lookups, which fails for a format that has no entry in the name
    // table.
    EXPECT_EQ(formatNamed(formatName(format)), format);
  }
  EXPECT_EQ(formatNamed("json"), std::nullopt);
  // The last two paths have no extension at all: "canvas" shows that the dot is part of the match,
  // so a bare word falls back to the session file.
  const std::pair<std::string, SessionFormat> paths[] = {
      {"/a/plan.canvas", SessionFormat::kCanvas},
      {"PLAN.CANVAS", SessionFormat::kCanvas},
      {"plan.md", SessionFormat::kMarkdown},
      {"plan.Markdown", SessionFormat::kMarkdown},
      {"plan.korvi.json", SessionFormat::kKorvi},
      {"plan.json", SessionFormat::kKorvi},
      {"plan", SessionFormat::kKorvi},
      {"canvas", SessionFormat::kKorvi},
  };
  for (const auto& [path, format] : paths) EXPECT_EQ(formatForPath(path), format) << path;
  EXPECT_EQ(proposedFileName("Plan: Q3", SessionFormat::kKorvi), "plan__q3.korvi.json");
  EXPECT_EQ(proposedFileName("Plan: Q3", SessionFormat::kCanvas), "plan__q3.canvas");
  EXPECT_EQ(proposedFileName("Plan: Q3", SessionFormat::kMarkdown), "plan__q3.md");
}

TEST(SessionFormats, TheSaveDialogProposesTheChosenFormatWhichIsWrittenWhateverTheName) {
  base::TempDir dir("korvi-formats");
  testing::ScriptedDialogs dialogs;
  testing::DiskFiles files;
  const SessionExport data = sample();
  struct Case {
    SessionFormat format;
    const char* answer;  // the name the user typed, not always the proposed one
    const char* proposed;
    const char* filter;
  };
  // The Markdown case answers with a .txt name, so it would fail if the format were derived from
  // the path instead of the argument.
  const std::vector<Case> cases = {
      {SessionFormat::kKorvi, "out.korvi.json", "plan__q3.korvi.json", "Korvi Session json"},
      {SessionFormat::kCanvas, "out.canvas", "plan__q3.canvas", "JSON Canvas canvas"},
      {SessionFormat::kMarkdown, "notes.txt", "plan__q3.md", "Markdown md"},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / c.answer;
    dialogs.answer(path.string());
    base::runUntilComplete(exportSessionTo(dialogs, files, data, c.format));
    EXPECT_EQ(readFile(path), exportText(c.format, data)) << c.answer;
    // The latest entry belongs to the export just run, since the same dialogs object serves every
    // case.
    const base::SaveDialogOptions& shown = dialogs.saved.back();
    EXPECT_EQ(shown.defaultPath, c.proposed);
    ASSERT_EQ(shown.filters.size(), 1u);
    EXPECT_EQ(shown.filters[0].name + " " + shown.filters[0].extensions.at(0), c.filter);
  }
  dialogs.answer(std::nullopt);
  base::runUntilComplete(exportSessionTo(dialogs, files, data, SessionFormat::kKorvi));
  // Three files are left from the loop, one for each case; a fourth would come from the cancelled
  // export.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
      << "a cancelled dialog writes nothing";

  // Each format takes what applies to it: the canvas the positions and heights, the outline
  // the noise choice.
  EXPECT_THAT(readFile(dir.path() / "out.canvas"), HasSubstr("\"height\": 77"));
  EXPECT_THAT(readFile(dir.path() / "notes.txt"), HasSubstr("## Hello (noise)"));
  SessionExport withoutNoise = data;
  withoutNoise.includeNoise = false;
  // The outline without noise is the root's heading alone. With noise, its child is there too, one
  // heading level deeper and marked.
  EXPECT_EQ(exportText(SessionFormat::kMarkdown, withoutNoise), "# Root\n");
}

// The answers are queued first and used up in order, one for each import below: a session file, a
// canvas, a mislabelled file and a cancelled dialog. Reordering either side breaks the pairing.
TEST(SessionFormats, TheOpenDialogReadsSessionFilesAndCanvasesByTheirExtension) {
  base::TempDir dir("korvi-formats");
  testing::ScriptedDialogs dialogs;
  testing::DiskFiles files;
  const SessionExport data = sample();
  auto write = [&](const char* name, const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is handed out.
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return (dir.path() / name).string();
  };
  dialogs.answer(write("a.korvi.json", exportText(SessionFormat::kKorvi, data)));
  dialogs.answer(write(
      "Road trip.canvas",
      R"({"nodes":[{"id":"x","type":"text","text":"Hi","x":0,"y":0,"width":9,"height":9}]})"));
  // Session file content under a canvas name: the extension alone picks the reader, so the canvas
  // reader gets it and must reject it.
  dialogs.answer(write("wrong.canvas", exportText(SessionFormat::kKorvi, data)));
  dialogs.answer(std::nullopt);

  std::optional<ImportedSession> korvi = base::runUntilComplete(importSessionFrom(dialogs, files));
  ASSERT_TRUE(korvi);
  EXPECT_EQ(korvi->file.session.title, "Plan: Q3");
  EXPECT_EQ(korvi->file.atoms.size(), 2u);
  std::optional<ImportedSession> canvas = base::runUntilComplete(importSessionFrom(dialogs, files));
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->file.session.title, "Road trip");  // the file's name
  EXPECT_EQ(canvas->file.atoms.at(0).title, "Hi");
  // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the exception
  // and checks its type.
  EXPECT_THROW(
      {
        try {
          base::runUntilComplete(importSessionFrom(dialogs, files));
        } catch (const CanvasFileError& e) {
          EXPECT_STREQ(
              e.what(),
              "Invalid canvas file: this is a Korvi session file (.korvi.json), not a canvas");
          throw;
        }
      },
      CanvasFileError);
  EXPECT_EQ(base::runUntilComplete(importSessionFrom(dialogs, files)), std::nullopt);

  std::vector<std::string> filters;
  for (const base::FileFilter& filter : dialogs.opened.at(0).filters)
    filters.push_back(filter.name);
  EXPECT_THAT(filters, ElementsAre("Korvi Session", "JSON Canvas"));
  // The open dialog does not offer Markdown, so the reader's refusal is tested directly.
  EXPECT_THROW(readSessionText(SessionFormat::kMarkdown, "# x", "x"), UnreadableFormatError);
}

}  // namespace
}  // namespace store
