// The formats a session is exported to and imported from, chosen by name or by a file's
// extension: the session file (".korvi.json", the default and the only one that keeps
// everything), JSON Canvas (".canvas", both ways) and the Markdown outline (".md", export
// only). The history panel lets the user choose the export's format and offers the readable
// ones in its open dialog; the command line names them with --format.
//
// The pure functions may be called on any thread; the dialog flows run on the interface
// thread (they await the dialogs and the file service).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/desktop.h"
#include "base/task.h"
#include "model/types.h"
#include "store/canvas_file.h"
#include "store/history.h"
#include "store/session_file.h"
#include "store/types.h"

namespace store {

enum class SessionFormat { kKorvi, kCanvas, kMarkdown };

// "korvi", "canvas", "markdown".
std::string_view formatName(SessionFormat format);
std::optional<SessionFormat> formatNamed(std::string_view name);
// ".canvas" gives kCanvas, ".md" and ".markdown" kMarkdown (in any case), anything else the
// session file.
SessionFormat formatForPath(std::string_view path);
base::FileFilter formatFilter(SessionFormat format);
// proposedFileName's name with the format's extension ("plan.canvas", "plan.md").
std::string proposedFileName(std::string_view title, SessionFormat format);

// What an export is made from. The canvas geometry and the noise choice apply to the formats
// that use them.
struct SessionExport {
  Session session;
  std::vector<model::Atom> atoms;
  std::vector<SkiaLink> links;
  EmptyColumns emptyColumns = EmptyColumns::kNull;      // session file
  PositionMap positions;                                // canvas: the positions of record
  std::unordered_map<std::string, double> cardHeights;  // canvas: measured card heights
  bool previewDescription = true;                       // canvas: for estimated heights
  bool includeNoise = true;                             // outline: noise marked, else left out
};

std::string exportText(SessionFormat format, const SessionExport& data);

// A session read from a file, with what was left out of it (canvas only; one sentence each).
struct ImportedSession {
  SessionFile file;
  std::vector<std::string> notes;
};

// A format that cannot be read back (the outline); what() says so.
class UnreadableFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a session file or a canvas; `fallbackTitle` titles a canvas that names no session.
// Throws SessionFileError, CanvasFileError or UnreadableFormatError.
ImportedSession readSessionText(SessionFormat format, std::string_view bytes,
                                std::string_view fallbackTitle);

// The save dialog proposes the name in `format` and offers its filter alone; the file
// written is in `format` whatever name the user gives it (a dialog's filter choice does not
// rename the file, so the format is chosen before the dialog opens). A cancelled dialog
// writes nothing.
base::Task<void> exportSessionTo(base::Dialogs& dialogs, base::Files& files, SessionExport data,
                                 SessionFormat format);

// The open dialog offers the session file and the canvas; the chosen file's extension picks
// the reader, and a canvas is titled after its file name unless it names its session.
// nullopt when the dialog is cancelled.
base::Task<std::optional<ImportedSession>> importSessionFrom(base::Dialogs& dialogs,
                                                             base::Files& files);

}  // namespace store
