/*
 * Keeps the demo cards in a compile-time table and hands out a view of it, so a call neither
 * allocates nor copies a card.
 */
#include "store/demo.h"

#include <array>

namespace store {
namespace {

// The root's own id and the parent of the other six, named once so that the links cannot drift
// apart.
constexpr std::string_view kRoot = "00000001-0000-4000-8000-000000000001";

// The root comes first so that its children, inserted after it, find their parent. The rest run
// left to right, not by id: the upper row at x 50, 440 and 940, then the lower one at 50, 540 and
// 980. The stated size must follow the list: a larger one would leave blank cards at the end.
constexpr std::array<DemoAtom, 7> kDemoAtoms{{
    {kRoot, "Korvi",
     "This is an atom. Click to open it, click again to collapse it. Everything else shadows "
     "— not deleted, just suppressed. Drag the canvas to explore.",
     std::nullopt, 0, 580, 120},
    {"00000001-0000-4000-8000-000000000002", "Navigate",
     "Drag any empty area to pan. Scroll to zoom toward the cursor. Double-click the canvas to "
     "fit all atoms in view. Shift-drag an atom to move it with all its descendants.",
     kRoot, 1, 50, 0},
    {"00000001-0000-4000-8000-000000000004", "Head mode",
     "Click ◆ on any atom to enter head mode. Only that atom and its descendants stay visible "
     "— everything else hides. A breadcrumb appears above. Click ↩ to return to the full "
     "view.",
     kRoot, 1, 440, -80},
    {"00000001-0000-4000-8000-000000000007", "Noise",
     "This atom existed. It was: \"I hope this guide was helpful! Let me know if you have "
     "questions :)\". The noise filter removed it automatically. You can disable filtering in "
     "the session header.",
     kRoot, 1, 940, 0},
    {"00000001-0000-4000-8000-000000000003", "Expand",
     "Click + on any atom to deep-parse it. In syntactic mode: HTML structure is extracted "
     "without AI. In semantic mode: Haiku decomposes the content into child atoms. The method "
     "depends on the session parser mode.",
     kRoot, 1, 50, 300},
    {"00000001-0000-4000-8000-000000000005", "Connect",
     "Click SKIA in the header to enter link mode. Drag from one atom to another to create a "
     "cross-connection — a bond outside the parent-child tree. Useful for linking related "
     "concepts across branches.",
     kRoot, 1, 540, 380},
    {"00000001-0000-4000-8000-000000000006", "Sessions",
     "Click ≡ to open the session panel. Sessions are persistent — your canvas survives "
     "restarts. Pin sessions to keep them on top. Export any session as a .korvi.json file to "
     "back it up or share it.",
     kRoot, 1, 980, 300},
}};

}  // namespace

// The span and the texts in it point at static storage, so callers may keep them.
std::span<const DemoAtom> demoAtoms() {
  return kDemoAtoms;
}

}  // namespace store
