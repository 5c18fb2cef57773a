/*
 * Assembles the help dialog's text afresh on each call, as a value the caller owns. The order in
 * which sections are added is the order in which they appear, and touch mode adds one section
 * without changing the others. The texts are plain literals, so a changed shortcut or gesture has
 * to be changed here by hand too.
 */
#include "ui/help_modal.h"

namespace ui {

HelpContent helpContent(bool touchMode) {
  // The two empty braces are the sections and the footer, filled in below.
  HelpContent content{std::string(kHelpTitle), std::string(kHelpCloseTooltip), {}, {}};
  // This assignment replaces the whole list, so it has to come before the push_back calls. These
  // sections leave out the third member, `touch`, which stays false.
  content.sections = {
      {"Canvas",
       {{"Drag", "Move a single atom"},
        {"Shift + Drag", "Move atom and all its descendants as a group"},
        {"Drag on empty space", "Pan the canvas"},
        {"Scroll", "Zoom in / out (centered on cursor)"},
        {"Double-click on empty space", "Fit all atoms in view"},
        {"⊡", "Fit all atoms in view (top-right button)"}}},
      {"Atoms",
       {{"Click", "Select atom and open popup"},
        {"+", "Deep-parse atom into child atoms (second level, on demand)"},
        {"›", "Collapse / expand atom children"},
        {"Set head", "Focus the canvas on this atom and its subtree"},
        {"↩", "Exit head mode and return to full view"},
        {"Relevant", "Mark atom with a blue border (highlight)"},
        {"Edit", "Edit atom title and body in-place"},
        {"Delete", "Delete atom — if it has children, choose: keep chain or delete all"},
        {"~", "Atom badge: structure not detected — open to retry or keep as-is"}}},
      {"Parser",
       {{"Syntactic",
         "Extract structure from headings, bullets, and formatting (no LLM if structure exists)"},
        {"Semantic", "Group by meaning — Haiku identifies macro-sections even without formatting"},
        {"Try with better model",
         "If no structure detected, retry with a more capable model (same provider, better tier)"},
        {"Keep as-is", "Accept the unstructured atom — use + to parse manually"}}},
      {"Sessions & Input",
       {{"Input bar", "Type a prompt — response is parsed into atoms automatically"},
        {"Noise toggle", "Include / exclude noise atoms (greetings, CTAs, filler)"},
        {"History panel", "Browse past sessions — pin to keep, click to switch"},
        {"Double-click session title", "Rename session inline"}}},
  };
  // Has to stay between the assignment above and the "Keyboard" push_back to keep its place. The
  // closing `true` sets `touch`. With touch mode the result has six sections, without it five.
  if (touchMode) {
    content.sections.push_back(
        {"Touch gestures",
         {{"Tap atom", "Select atom and open popup"},
          {"Drag atom", "Move a single atom"},
          {"Long press → Drag", "Move atom and all its descendants as a group"},
          {"Drag on empty space", "Pan the canvas"},
          {"Pinch", "Zoom in / out"}},
         true});
  }
  content.sections.push_back({"Keyboard",
                              {{"F1", "Open / close this help"},
                               {"Esc", "Close this help"},
                               {"Ctrl + Z", "Undo last action"},
                               {"Ctrl + Shift + Z", "Redo"},
                               {"Ctrl + Y", "Redo (alternative)"},
                               {"Ctrl + F", "Search all sessions"}}});
  // The parts join without separators, so the spaces belong to the plain pieces and the key caps,
  // marked true, hold just the key's name.
  content.footer = {
      {"Press ", false}, {"F1", true}, {" or ", false}, {"Esc", true}, {" to close", false}};
  return content;
}

}  // namespace ui
