// The help dialog's content: its title, its sections of key caps and descriptions in their
// order, and the closing line, as data the page draws. The touch section is there only in
// touch mode, between "Sessions & Input" and "Keyboard".
//
// Pure data and functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

inline constexpr std::string_view kHelpTitle = "Korvi — Help";
inline constexpr std::string_view kHelpCloseTooltip = "Close (Esc or F1)";

struct HelpRow {
  std::string key;  // the key cap
  std::string description;
  bool operator==(const HelpRow&) const = default;
};

struct HelpSection {
  std::string title;
  std::vector<HelpRow> rows;
  bool touch = false;  // set off by an accent bar
  bool operator==(const HelpSection&) const = default;
};

// A piece of the footer line: text, or a key cap.
struct HelpFooterPart {
  std::string text;
  bool key = false;
  bool operator==(const HelpFooterPart&) const = default;
};

struct HelpContent {
  std::string title;
  std::string closeTooltip;
  std::vector<HelpSection> sections;
  std::vector<HelpFooterPart> footer;  // "Press F1 or Esc to close"
  bool operator==(const HelpContent&) const = default;
};

HelpContent helpContent(bool touchMode);

}  // namespace ui
