/*
 * Turns the user's actions on the session list into changes of the shared stores, of the database
 * and of a few ids that the panel keeps itself. The actions look the session up by id first, and
 * state() builds a fresh picture from the stores and those ids whenever it is asked. Opening,
 * exporting and importing are coroutines that catch their own failures and turn them into a log
 * line and a notice. Renaming, pinning and deleting change memory at once and leave the database
 * write to background_. Loading waits its turn in the database's write chain, so it sees the
 * writes queued before it.
 */
#include "ui/history_panel.h"

#include <ctime>
#include <exception>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "base/utf8.h"
#include "store/placement.h"
#include "store/session_file.h"
#include "store/session_formats.h"
#include "store/session_import.h"

namespace ui {
namespace {

// Indexed by tm_mon, which counts from 0, so 8 gives "Sept", the one name with four letters.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};

constexpr std::string_view kOpenTag = "[korvi:db] openSession";
constexpr std::string_view kExportTag = "[korvi:io] exportSession";
constexpr std::string_view kImportTag = "[korvi:io] importSession";
constexpr std::string_view kSaveTag = "[korvi:db] saveSession";

// Starts `task` now, so that it runs beside whatever the caller awaits first.
template <typename T>
base::OneShot<T> startNow(base::Task<T> task, std::string_view label) {
  // The coroutine gets a copy of this one-shot and the caller gets another; both stand for the
  // same result.
  base::OneShot<T> done;
  // The lambda captures nothing and takes the task and the one-shot as parameters. Parameters live
  // in the coroutine's frame, while captures would die with the temporary lambda at the first
  // suspension.
  base::spawn(
      [](base::Task<T> inner, base::OneShot<T> out) -> base::Task<void> {
        try {
          out.setValue(co_await std::move(inner));
        } catch (...) {
          // The exception is handed over through the one-shot, so it reaches whoever awaits the
          // result instead of ending in the spawned task.
          out.setError(std::current_exception());
        }
      }(std::move(task), done),
      std::string(label));
  return done;
}

PanelNotice failureNotice(std::string_view prefix, const std::exception_ptr& error) {
  return PanelNotice{true, {std::string(prefix) + base::describe(error)}};
}

}  // namespace

std::optional<std::string> subtitleLine(const store::Session& session) {
  std::string_view line;
  // An empty subtitle counts as none and falls through to the question. `line` is a view into the
  // session's strings, so both returns below copy it.
  if (session.subtitle && !session.subtitle->empty()) {
    line = *session.subtitle;
  } else if (session.origin == store::SessionOrigin::kInternal && session.query &&
             !session.query->empty()) {
    line = *session.query;
  } else {
    return std::nullopt;
  }
  // A line of 48 units is returned whole. One of 49 is cut to at most 48 and gets the ellipsis on
  // top; the cut gives up one more unit when it would split a surrogate pair.
  if (base::utf16Length(line) <= kSubtitleLimit) return std::string(line);
  return std::string(base::truncateUtf16(line, kSubtitleLimit)) + "…";
}

// Division truncates towards zero, hence the correction: -1 ms gives 0 - 1 = -1 s, which is
// 23:59:59 on 31 December in UTC, while -1000 ms has no remainder and stays at -1 s.
std::string sessionDate(std::int64_t ms) {
  // Whole seconds towards the past, so times before 1970 fall in the right minute.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm local{};
  // A time whose year does not fit in std::tm gives an empty text.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s, %02d:%02d", local.tm_mday, kMonths[local.tm_mon],
                local.tm_hour, local.tm_min);
  return text;
}

HistoryPanel::HistoryPanel(Stores stores) : stores_(stores) {}

// The pointer goes into the store's own list, so use it before anything changes that list, and
// copy the record before a co_await. An unknown id gives nullptr, which the actions take as "do
// nothing".
const store::Session* HistoryPanel::find(const std::string& id) const {
  for (const auto& session : stores_.sessions.sessions()) {
    if (session.id == id) return &session;
  }
  return nullptr;
}

HistoryPanelState HistoryPanel::state() const {
  HistoryPanelState state;
  const auto& active = stores_.sessions.activeSessionId();
  for (const auto& session : stores_.sessions.sortedSessions()) {
    // With no active session the optional is empty and compares unequal to any id, so no row is
    // marked.
    state.rows.push_back(HistoryRow{session.id, session.title, subtitleLine(session),
                                    sessionDate(session.updated_at), session.pinned,
                                    active == session.id});
  }
  // The four remembered ids are looked up again here. A session that left the store by another way
  // therefore drops out of the popup, the editor and the prompts without anyone resetting the id.
  if (infoId_) {
    if (const store::Session* session = find(*infoId_)) {
      state.info = SessionInfo{session->id,
                               session->title,
                               session->origin,
                               session->url,
                               session->query,
                               session->parserMode,
                               sessionDate(session->created_at)};
    }
  }
  if (editingId_ && find(*editingId_)) {
    state.editingId = editingId_;
    state.editText = editText_;
  }
  if (confirmDeleteId_ && find(*confirmDeleteId_)) state.confirmDeleteId = confirmDeleteId_;
  if (exportChoiceId_ && find(*exportChoiceId_)) state.exportChoiceId = exportChoiceId_;
  state.importing = importing_;
  state.notice = notice_;
  return state;
}

// Notifies even if the notice stays the same, so callers that clear it test first whether there is
// something to tell.
void HistoryPanel::setNotice(std::optional<PanelNotice> notice) {
  notice_ = std::move(notice);
  notify();
}

void HistoryPanel::dismissNotice() {
  thread_.check("dismissNotice");
  if (notice_) setNotice(std::nullopt);
}

// ---- opening --------------------------------------------------------------------------

bool HistoryPanel::inMemory(const std::string& id) const {
  for (const auto& atom : stores_.atoms.atoms()) {
    if (atom->session_id == id) return true;
  }
  return false;
}

base::Task<void> HistoryPanel::loadSession(std::string id) {
  // Every write handed over before this lands first, so the rows read are the ones that
  // replace memory: a change still on its way would otherwise be undone by the load.
  co_await stores_.db.writes().inTurn(base::ready());
  auto loaded = co_await stores_.db.loadAtoms(id);
  // The ids are collected before the atoms are moved into the store; loadLinks needs them to tell
  // which links still have both ends.
  std::unordered_set<std::string> atomIds;
  for (const auto& atom : loaded) atomIds.insert(atom.id);
  // From here to the loading of the links nothing suspends, so no other task on this thread sees
  // the session emptied but not yet refilled. If reading the atoms throws, this point is not
  // reached and memory keeps what it had.
  stores_.atoms.clearSession(id);
  stores_.atoms.addAtoms(std::move(loaded), store::AtomSource::kStored);
  // As at start-up: the first snapshot, so that the first change after this can be undone.
  if (stores_.history.size() == 0) stores_.atoms.pushSnapshot();
  stores_.links.clearSession(id);
  co_await stores_.links.loadLinks(id, std::move(atomIds));
}

// The id is taken by value because the coroutine goes on after the caller's string may be gone.
base::Task<void> HistoryPanel::openSession(std::string id) {
  thread_.check("openSession");
  if (!find(id)) co_return;
  if (notice_) setNotice(std::nullopt);
  // The session on show is already loaded; loading it again would drop what only memory
  // holds of it (the relevance marks, the unstructured flags).
  if (stores_.sessions.activeSessionId() == id && inMemory(id)) {
    closeRequested_.emit();
    co_return;
  }
  // The session is active before its rows are read and stays so after a failure. Opening it again
  // then retries the load as long as memory holds none of its atoms.
  stores_.sessions.setActive(id);
  try {
    co_await loadSession(id);
  } catch (...) {
    auto error = std::current_exception();
    base::logFailure(kOpenTag, base::describe(error));
    setNotice(failureNotice("Could not open the session: ", error));
    co_return;
  }
  closeRequested_.emit();
}

// ---- renaming and pinning -------------------------------------------------------------

void HistoryPanel::saveInBackground(const std::string& id) {
  const store::Session* session = find(id);
  // A session deleted meanwhile must not get its row back.
  if (!session) return;
  // Callers change the record in the store first, so what is saved here already has the new title
  // or pin.
  background_.start(stores_.db.saveSession(*session), std::string(kSaveTag));
}

void HistoryPanel::startRename(const std::string& id) {
  thread_.check("startRename");
  const store::Session* session = find(id);
  if (!session) return;
  // Starting on another row while one is being edited moves the editor there and drops the first
  // text unsaved.
  editingId_ = id;
  editText_ = session->title;
  notify();
}

void HistoryPanel::setEditText(std::string text) {
  thread_.check("setEditText");
  // Text that arrives after the editor was closed is ignored, and unchanged text notifies nobody.
  if (!editingId_ || text == editText_) return;
  editText_ = std::move(text);
  notify();
}

void HistoryPanel::commitRename() {
  thread_.check("commitRename");
  if (!editingId_) return;
  // The editor is closed before the store is touched, so a subscriber that reads state() when the
  // store reports the rename no longer sees it open.
  const std::string id = *std::exchange(editingId_, std::nullopt);
  // The trimmed text is copied into its own string, since editText_ is cleared on the next line.
  std::string title(base::trimJs(editText_));
  editText_.clear();
  const store::Session* session = find(id);
  // An unchanged title is treated like an empty one: the editor closes and nothing is written.
  if (!title.empty() && session && session->title != title) {
    stores_.sessions.renameSession(id, std::move(title));
    saveInBackground(id);
  }
  notify();
}

void HistoryPanel::cancelRename() {
  thread_.check("cancelRename");
  if (!editingId_) return;
  editingId_.reset();
  editText_.clear();
  notify();
}

void HistoryPanel::togglePin(const std::string& id) {
  thread_.check("togglePin");
  if (!find(id)) return;
  // No notify() here: the pin is part of the session store, not of the panel's own state.
  stores_.sessions.togglePin(id);
  saveInBackground(id);
}

// ---- info -----------------------------------------------------------------------------

void HistoryPanel::showInfo(const std::string& id) {
  thread_.check("showInfo");
  if (!find(id) || infoId_ == id) return;
  infoId_ = id;
  notify();
}

void HistoryPanel::closeInfo() {
  thread_.check("closeInfo");
  if (!infoId_) return;
  infoId_.reset();
  notify();
}

// ---- export ---------------------------------------------------------------------------

void HistoryPanel::chooseExport(const std::string& id) {
  thread_.check("chooseExport");
  if (!find(id)) return;
  // The second call on the same row withdraws the offer, while a call on another row moves it
  // there.
  if (exportChoiceId_ == id) {
    exportChoiceId_.reset();
  } else {
    exportChoiceId_ = id;
  }
  notify();
}

void HistoryPanel::cancelExport() {
  thread_.check("cancelExport");
  if (!exportChoiceId_) return;
  exportChoiceId_.reset();
  notify();
}

base::Task<void> HistoryPanel::exportSession(std::string id, store::SessionFormat format) {
  thread_.check("exportSession");
  const store::Session* found = find(id);
  if (!found) co_return;
  if (notice_ || exportChoiceId_) {
    // The choice is reset first, so the one notification from setNotice covers both changes.
    exportChoiceId_.reset();
    setNotice(std::nullopt);
  }
  store::SessionExport data;
  // A copy, because the session may be renamed or deleted while the reads and the dialog below are
  // awaited.
  data.session = *found;
  data.emptyColumns = store::EmptyColumns::kNull;
  data.previewDescription = stores_.settings.previewDescription;
  // An export keeps everything: noise atoms are marked in an outline, never left out.
  data.includeNoise = true;
  try {
    // The links are read while the atoms are awaited. Both results are needed before anything is
    // written, and a failure of either read ends in the handler below.
    auto links = startNow(stores_.db.loadSkiaLinks(id), kExportTag);
    data.atoms = co_await stores_.db.loadAtoms(id);
    data.links = co_await links;
    if (format == store::SessionFormat::kCanvas) {
      // Computed before `data` is moved away, and for a canvas alone, the format that gives its
      // nodes coordinates.
      data.positions = store::loadedPositions(data.atoms);
    }
    // Returns normally when the user cancels the dialog, so cancelling shows no notice.
    co_await store::exportSessionTo(stores_.dialogs, stores_.files, std::move(data), format);
  } catch (...) {
    auto error = std::current_exception();
    base::logFailure(kExportTag, base::describe(error));
    setNotice(failureNotice("Could not export the session: ", error));
  }
}

// ---- delete ---------------------------------------------------------------------------

void HistoryPanel::requestDelete(const std::string& id) {
  thread_.check("requestDelete");
  // A repeated request for the same row changes nothing; one for another row moves the question
  // there.
  if (!find(id) || confirmDeleteId_ == id) return;
  confirmDeleteId_ = id;
  notify();
}

void HistoryPanel::cancelDelete() {
  thread_.check("cancelDelete");
  if (!confirmDeleteId_) return;
  confirmDeleteId_.reset();
  notify();
}

void HistoryPanel::confirmDelete() {
  thread_.check("confirmDelete");
  if (!confirmDeleteId_) return;
  // Taking the id out closes the prompt and leaves a local copy, which stays valid while
  // deleteSession resets the panel's other ids.
  const std::string id = *std::exchange(confirmDeleteId_, std::nullopt);
  if (find(id)) {
    deleteSession(id);
  } else {
    // The session went away while the question was open; the prompt has still closed, and
    // subscribers must hear of it.
    notify();
  }
}

void HistoryPanel::deleteSession(const std::string& id) {
  // The panel's own ids go first, so no popup, offer or editor refers to the session when the
  // stores report its removal.
  if (infoId_ == id) infoId_.reset();
  if (exportChoiceId_ == id) exportChoiceId_.reset();
  if (editingId_ == id) {
    editingId_.reset();
    editText_.clear();
  }
  // Must be read before the session store deletes the session, because that call also chooses the
  // next active one.
  const bool wasActive = stores_.sessions.activeSessionId() == id;
  stores_.atoms.forgetSession(id);
  stores_.links.clearSession(id);
  stores_.sessions.deleteSession(id);
  // The rows go together (the session, its atoms by the cascade, its links), in the write
  // chain after every atom write of the session handed over before it, so no later write
  // of the store can find its row gone, and none brings an atom back.
  store::Transaction rows;
  rows.deleteSession(id);
  rows.deleteSkiaLinks(id);
  background_.start(stores_.db.writes().inTurn(stores_.db.commit(std::move(rows))),
                    "[korvi:db] deleteSession");
  // The session that becomes active shows its cards, unless memory already holds some.
  const auto& next = stores_.sessions.activeSessionId();
  if (wasActive && next && !inMemory(*next)) {
    // This load waits in the same write chain as the transaction above, so it reads after the
    // delete has been committed. It runs in the background, so a failure is not put into a notice.
    background_.start(loadSession(*next), std::string(kOpenTag));
  }
  notify();
}

// ---- import ---------------------------------------------------------------------------

base::Task<void> HistoryPanel::importSession() {
  thread_.check("importSession");
  // No suspension lies between this test and setting the flag, so two calls cannot both pass.
  if (importing_) co_return;
  importing_ = true;
  notice_.reset();
  notify();
  // The outcome is kept in locals and published after the try block, so subscribers see the end of
  // the import and its notice in one step.
  std::optional<PanelNotice> notice;
  bool close = false;
  try {
    auto imported = co_await store::importSessionFrom(stores_.dialogs, stores_.files);
    // Empty when the user cancelled the dialog: no notice, and the panel stays open.
    if (imported) {
      // Session and atoms are copied because the file is moved into the database call. The stores
      // get them after that call has succeeded, so a failed write leaves memory as it was.
      store::Session session = imported->file.session;
      std::vector<model::Atom> atoms = imported->file.atoms;
      co_await store::storeImportedSession(stores_.db, std::move(imported->file));
      std::unordered_set<std::string> atomIds;
      for (const auto& atom : atoms) atomIds.insert(atom.id);
      stores_.sessions.addExistingSession(session);
      stores_.atoms.addAtoms(std::move(atoms), store::AtomSource::kStored);
      // An empty undo history needs a first snapshot here too, or the first change after the
      // import would have nothing to go back to.
      if (stores_.history.size() == 0) stores_.atoms.pushSnapshot();
      co_await stores_.links.loadLinks(session.id, std::move(atomIds));
      if (imported->notes.empty()) {
        close = true;
      } else {
        notice = PanelNotice{false, std::move(imported->notes)};
      }
    }
  } catch (...) {
    auto error = std::current_exception();
    base::logFailure(kImportTag, base::describe(error));
    notice = PanelNotice{true, {base::describe(error)}};
  }
  importing_ = false;
  notice_ = std::move(notice);
  notify();
  // Sent last, when the flag and the notice already have their final values for whoever reacts to
  // it.
  if (close) closeRequested_.emit();
}

base::Task<void> HistoryPanel::idle() {
  co_await background_.idle();
}

}  // namespace ui
