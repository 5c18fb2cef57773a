// The history panel's logic: the list of stored sessions as the panel shows it (in the
// sessions store's sorted order, each row with its subtitle line and its date), and the
// panel's actions over the stores and the database: open a session, rename it in place,
// pin it (saved at once), show its info, export it in the format the user chooses and import
// a file through the desktop's dialogs, and delete it after the user has confirmed.
//
// Opening loads the session's atoms and links from the database as start-up does for the
// first session; the atoms join the undo history as stored atoms, so undo never takes them
// away. Deleting forgets the session in every store (its atoms also leave the undo history,
// so undo cannot write them back) and removes its rows. An import is stored by
// store::storeImportedSession before it enters the stores, so a file that fails anywhere
// leaves neither rows nor memory behind.
//
// Failures are logged under their tags ("[korvi:db] saveSession", "[korvi:db]
// deleteSession" for the session's rows and links, deleted together, "[korvi:io]
// exportSession", "[korvi:io] importSession", "[korvi:db] openSession"); those of opening,
// exporting and importing are also shown in the panel as a notice until the next of those actions
// or dismissNotice().
//
// The stores, the database, the dialogs, the files and the settings record must outlive
// the panel, and the panel every task it started (idle() awaits the background ones).
// Interface thread only (checked at every mutator); every change of the panel's own state
// notifies subscribers once, and the stores notify their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/desktop.h"
#include "base/observable.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "base/write_chain.h"
#include "model/settings.h"
#include "store/atom_store.h"
#include "store/database.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/session_formats.h"
#include "store/session_store.h"
#include "store/types.h"

namespace ui {

// A longer subtitle line is cut to this many characters (UTF-16 units) and "…" appended.
inline constexpr std::size_t kSubtitleLimit = 48;

// The row's second line: the subtitle, or, for a session the user made, the question that
// made it; cut after kSubtitleLimit characters. Nothing when neither applies.
std::optional<std::string> subtitleLine(const store::Session& session);

// A time (ms since the epoch) in local time as British English writes it with a two-digit
// day, the short month name and the 24-hour time: "05 Sept, 14:07".
std::string sessionDate(std::int64_t ms);

struct HistoryRow {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;  // subtitleLine
  std::string date;                     // sessionDate of updated_at
  bool pinned = false;
  bool active = false;
  bool operator==(const HistoryRow&) const = default;
};

// What the info popup shows of a session.
struct SessionInfo {
  std::string id;
  std::string title;
  base::Choice<store::SessionOrigin> origin = store::SessionOrigin::kInternal;
  std::optional<std::string> url;
  std::optional<std::string> query;
  std::optional<base::Choice<model::ParserMode>> parserMode;
  std::string created;  // sessionDate of created_at
  bool operator==(const SessionInfo&) const = default;
};

// A line or two the panel shows after an action: what went wrong, or what an import left out.
struct PanelNotice {
  bool error = false;
  std::vector<std::string> lines;
  bool operator==(const PanelNotice&) const = default;
};

struct HistoryPanelState {
  std::vector<HistoryRow> rows;  // sortedSessions order; empty: "No sessions yet. Start writing."
  std::optional<SessionInfo> info;
  std::optional<std::string> editingId;
  std::string editText;
  std::optional<std::string> confirmDeleteId;  // the row asking "delete?"
  std::optional<std::string> exportChoiceId;   // the row offering the export's formats
  bool importing = false;
  std::optional<PanelNotice> notice;
  bool operator==(const HistoryPanelState&) const = default;
};

class HistoryPanel : public base::Observable {
 public:
  struct Stores {
    store::Database& db;
    store::SessionStore& sessions;
    store::History& history;
    store::AtomStore& atoms;
    store::LinkStore& links;
    base::Dialogs& dialogs;
    base::Files& files;
    const model::Settings& settings;  // the live record
  };
  explicit HistoryPanel(Stores stores);
  HistoryPanel(const HistoryPanel&) = delete;
  HistoryPanel& operator=(const HistoryPanel&) = delete;

  HistoryPanelState state() const;

  // The panel asks its owner to hide it (after a session was opened or imported).
  base::Signal<>& closeRequested() { return closeRequested_; }

  // Makes the session active, loads its atoms (replacing what memory held of it, once every
  // write handed over before has landed) and its links, then asks to be closed. The session
  // already shown, with its atoms in memory, is not loaded again: the panel only closes. A
  // failure stops there, logged and shown; the panel stays.
  base::Task<void> openSession(std::string id);

  // The title editor: filled with the current title; committing trims the text and, when
  // something is left, renames the session and saves it; an empty text changes nothing.
  void startRename(const std::string& id);
  void setEditText(std::string text);
  void commitRename();
  void cancelRename();

  // Flips the pin and saves the session, so the pin outlasts the run.
  void togglePin(const std::string& id);

  void showInfo(const std::string& id);
  void closeInfo();

  // Exporting asks for the format first: chooseExport() offers the formats on the session's
  // row (a second call on the same row takes the offer back), cancelExport() takes it back.
  void chooseExport(const std::string& id);
  void cancelExport();

  // Writes what the database holds of the session (not unsaved memory) in `format` to the
  // file the user picks; a canvas lays the atoms out as the command line's export does.
  base::Task<void> exportSession(std::string id, store::SessionFormat format);

  // Deleting asks first: requestDelete() shows the confirmation on the session's row,
  // confirmDelete() deletes the session it names, cancelDelete() takes it back.
  void requestDelete(const std::string& id);
  void cancelDelete();
  void confirmDelete();

  // Asks for a session file or canvas, stores it as a new session, makes it active with
  // its atoms and links, and asks to be closed (unless the import left something out of a
  // canvas, which the notice then lists). One import at a time: a second call while one
  // runs does nothing.
  base::Task<void> importSession();

  void dismissNotice();

  // Completes when every write the panel started without waiting has finished.
  base::Task<void> idle();

 private:
  const store::Session* find(const std::string& id) const;
  // Memory holds at least one atom of the session.
  bool inMemory(const std::string& id) const;
  // Saves the session's current record in the background, if it still exists.
  void saveInBackground(const std::string& id);
  void deleteSession(const std::string& id);
  base::Task<void> loadSession(std::string id);
  void setNotice(std::optional<PanelNotice> notice);

  Stores stores_;
  std::optional<std::string> infoId_;
  std::optional<std::string> editingId_;
  std::string editText_;
  std::optional<std::string> confirmDeleteId_;
  std::optional<std::string> exportChoiceId_;
  bool importing_ = false;
  std::optional<PanelNotice> notice_;
  base::Signal<> closeRequested_{"history panel close"};
  base::BackgroundWork background_;
  base::ThreadCheck thread_{"history panel"};
};

}  // namespace ui
