// JSON Canvas 1.0 files (".canvas"): the open format that other canvas programs open, so a
// user's cards are never locked in.
//
// Export: one text node per atom (its title as a heading line, then the body it exports,
// store/exported_text.h, so a section's own text is in the file) at the atom's position, as
// wide as a card and as high as the card is drawn (measured by the canvas, or estimated from
// that text, so the same session always gives the same file); integer geometry. One edge
// per parent and child (no arrow heads, bottom to top, as the canvas draws its parent
// lines), then one per link (an arrow, its note as the label). Colours are written as
// "#rrggbb"; what that form cannot hold (the alpha of an rgba colour, a colour of another
// notation) goes into the node's own "korvi" object, with the noise flag, so a file read back
// here keeps it. The parent edges carry {"korvi": {"parent": true}}, which is how the reader
// knows them from the user's links.
//
// Import: text nodes become atoms (the first heading line, else the first line, as title;
// the rest as body), link nodes atoms whose body is the address, file nodes atoms naming the
// file, groups parent atoms of the nodes inside their rectangle; edges become links (their
// label the note), except that our own parent edges rebuild the tree. A file that is not a
// canvas fails with a CanvasFileError naming the first fault, and nothing comes back; what a
// well-formed file holds that cannot become an atom or a link (an edge to a missing node, a
// colour of another form) is left out and named in `notes`.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/desktop.h"
#include "model/types.h"
#include "store/history.h"
#include "store/session_file.h"
#include "store/types.h"

namespace store {

// The save and open dialogs' filter for canvases: "JSON Canvas" with the extension "canvas".
base::FileFilter canvasFileFilter();

// The card height the canvas would draw for a card it has not measured: the title's lines
// at the font of the card's depth (0, 1, 2 or more), and with `previewDescription` the body's
// preview of at most two lines, plus the "···" line when the body is longer.
int estimatedCardHeight(std::string_view title, std::string_view body, int depth,
                        bool previewDescription);

struct CanvasGeometry {
  // The position of record of each atom (the atom store's map); an atom without one stands
  // at its own x and y, and one without those at (0, 0), as the canvas counts it.
  const PositionMap* positions = nullptr;
  // Card heights the canvas has measured; the others are estimated.
  const std::unordered_map<std::string, double>* cardHeights = nullptr;
  // The setting that shows a body preview in closed cards, for the estimate.
  bool previewDescription = true;
};

// The file text: nodes in the order of `atoms` (the database's load order), every atom
// included (noise atoms and those a collapse hides as well); links whose ends are not both
// among the atoms are left out, since no canvas could draw them.
std::string serializeCanvasFile(const Session& session, const std::vector<model::Atom>& atoms,
                                const std::vector<SkiaLink>& links,
                                const CanvasGeometry& geometry = {});

// A file that is not a canvas this program can read; what() names the first fault.
class CanvasFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CanvasImport {
  // A new session titled as our own export named it, else `fallbackTitle`; atoms and links
  // with fresh identifiers, ready to be stored as a new session.
  SessionFile file;
  // One sentence for each kind of thing left out, with its count.
  std::vector<std::string> notes;
};

// Reads a canvas (its bytes decoded as a session file's are). Throws CanvasFileError.
CanvasImport readCanvasFile(std::string_view bytes, std::string_view fallbackTitle);

}  // namespace store
