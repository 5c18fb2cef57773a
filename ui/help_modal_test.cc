/*
 * Checks the content that helpContent builds, once for mouse and once for touch: the order of the
 * sections, the number of rows in them, some rows word for word, and the footer joined into one
 * line.
 */
#include "ui/help_modal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> titles(const HelpContent& content) {
  std::vector<std::string> out;
  for (const auto& section : content.sections) out.push_back(section.title);
  return out;
}

TEST(HelpModalTest, TheTouchSectionComesBeforeKeyboardInTouchModeOnly) {
  EXPECT_THAT(titles(helpContent(false)),
              ElementsAre("Canvas", "Atoms", "Parser", "Sessions & Input", "Keyboard"));
  const HelpContent touch = helpContent(true);
  EXPECT_THAT(titles(touch), ElementsAre("Canvas", "Atoms", "Parser", "Sessions & Input",
                                         "Touch gestures", "Keyboard"));
  // Index 4 is the place of "Touch gestures" in the order checked just above, so the two must
  // change together.
  EXPECT_TRUE(touch.sections[4].touch);
  EXPECT_EQ(touch.sections[4].rows.size(), 5u);
  for (const auto& section : helpContent(false).sections) EXPECT_FALSE(section.touch);
}

TEST(HelpModalTest, RowsKeepTheirOrderAndTheFooterReadsAsOneLine) {
  const HelpContent content = helpContent(false);
  EXPECT_EQ(content.title, "Korvi — Help");
  EXPECT_EQ(content.closeTooltip, "Close (Esc or F1)");
  std::vector<std::size_t> sizes;
  for (const auto& section : content.sections) sizes.push_back(section.rows.size());
  // One number for each of the five sections without touch. "Atoms" has 9 rows, so rows[7] below
  // is its last but one.
  EXPECT_THAT(sizes, ElementsAre(6, 9, 4, 4, 6));
  EXPECT_EQ(
      content.sections[1].rows[7],
      (HelpRow{"Delete", "Delete atom — if it has children, choose: keep chain or delete all"}));
  EXPECT_EQ(content.sections.back().rows.front(), (HelpRow{"F1", "Open / close this help"}));
  // The search box's key, after the keys of undo.
  EXPECT_EQ(content.sections.back().rows.back(), (HelpRow{"Ctrl + F", "Search all sessions"}));
  std::string footer;
  // Key parts are put in brackets, so a word that stops being marked as a key fails the comparison
  // too.
  for (const auto& part : content.footer) footer += part.key ? "[" + part.text + "]" : part.text;
  EXPECT_EQ(footer, "Press [F1] or [Esc] to close");
}

}  // namespace
}  // namespace ui
