// Session files: one session with its atoms and links as a JSON document ("<title>.korvi.json"),
// for backups and for moving a session to another machine.
//
// The file is an object of `version` (1), `session`, `atoms` and `skiaLinks`, in that order,
// pretty-printed with two-space indentation. Reading a file checks its shape in a fixed order
// and answers the first failure with one of the kSessionFile* messages; a file that passes
// comes back with fresh identifiers throughout, ready to be stored as a new session.
//
// Nothing here touches the stores or the database: callers hand over what they read and store
// what they get back. The pure functions may be called on any thread; exportSession and
// importSession run on the interface thread (they await the dialogs and the file service).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/desktop.h"
#include "base/task.h"
#include "model/types.h"
#include "store/types.h"

namespace store {

inline constexpr std::string_view kSessionFileNotJson = "Invalid Korvi file: not valid JSON";
inline constexpr std::string_view kSessionFileNotExport = "Invalid Korvi export file";
inline constexpr std::string_view kSessionFileBadSession = "Invalid Korvi file: malformed session";
inline constexpr std::string_view kSessionFileBadAtom = "Invalid Korvi file: malformed atom data";
inline constexpr std::string_view kSessionFileBadLinks = "Invalid Korvi file: malformed links";

// A file that fails a check; what() is one of the messages above.
class SessionFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SessionFile {
  Session session;
  std::vector<model::Atom> atoms;
  std::vector<SkiaLink> skiaLinks;
};

// How a session's empty `query`, `url` and `subtitle` are written: a record read from the
// database holds them as NULL and writes null; a record made in this run leaves them out.
enum class EmptyColumns { kNull, kOmit };

// The save and open dialogs' only filter: "Korvi Session" with the extension "json".
base::FileFilter sessionFileFilter();

// The title with every UTF-16 code unit that is not an ASCII letter or digit replaced by "_",
// in lower case, followed by ".korvi.json" ("Plan: Q3 (notes)" -> "plan__q3__notes_.korvi.json").
std::string proposedFileName(std::string_view title);

// The file text: atoms and links in the order given (the database's load order).
std::string serializeSessionFile(const Session& session, const std::vector<model::Atom>& atoms,
                                 const std::vector<SkiaLink>& links,
                                 EmptyColumns emptyColumns = EmptyColumns::kNull);

// Checks the file's bytes (decoded as UTF-8, a byte-order mark dropped) and rebuilds its
// contents under fresh identifiers: a new session id, created and updated now, not pinned;
// each atom a new id, parents and link ends remapped to the new ids; link notes dropped.
// Throws SessionFileError with the message of the first failed check.
SessionFile readSessionFile(std::string_view bytes);

// Proposes the file name in the save dialog and writes the file to the chosen path; a
// cancelled dialog writes nothing. Dialog and write errors pass through unchanged.
base::Task<void> exportSession(base::Dialogs& dialogs, base::Files& files, Session session,
                               std::vector<model::Atom> atoms, std::vector<SkiaLink> links,
                               EmptyColumns emptyColumns = EmptyColumns::kNull);

// Asks for a file and reads it with readSessionFile; nullopt when the dialog is cancelled.
base::Task<std::optional<SessionFile>> importSession(base::Dialogs& dialogs, base::Files& files);

}  // namespace store
