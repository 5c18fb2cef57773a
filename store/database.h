// The data-access layer: the only code that speaks SQL. Sessions, atoms and links live in
// "korvi.db" (connection "sqlite:korvi.db" of the SQL service); this class owns the schema,
// its set-up on opening, every statement text and the mapping between rows and records.
//
// Ownership: a Database borrows the SQL service it is given, which must outlive it. The
// program keeps one Database for the whole run; it loads the file on first use and keeps the
// connection name (the handle) until it is destroyed.
//
// Every operation opens the database first (at once once it is open) and completes when its
// statements have been answered. Every write operation is one transaction: all its
// statements (the 40-row batches of a large save, the 500-id chunks of a large delete) are
// stored, or none. A Transaction gathers the statements of several write operations, the
// whole database part of one user action, and commit() applies them as one. None catches
// errors: a failed statement fails the operation with SQLite's text. Separate operations
// are not ordered against each other unless the caller awaits the first before starting the
// next (a session row before its atoms); writes that were issued in order apply in order.
// writes() is the write chain of this database: a store hands it the whole database part
// of one user action as one unit, and units run one after another, never interleaved.
// The atom store writes through it; the other stores' writes are one operation each,
// awaited by their callers.
//
// Thread: the interface thread only; the tasks resume there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "base/sql.h"
#include "base/task.h"
#include "base/write_chain.h"
#include "model/types.h"
#include "store/types.h"

namespace store {

// The file in the configuration directory, and the SQL service's name for it.
inline constexpr std::string_view kDatabaseFileName = "korvi.db";
inline constexpr const char* kConnectionName = "sqlite:korvi.db";
inline constexpr std::size_t ATOM_COLUMNS = 13;
inline constexpr std::size_t ATOM_BATCH_ROWS = 40;
inline constexpr std::size_t DELETE_CHUNK = 500;
// A search answers at most kSearchLimit atoms. It ranks every match when there are at most
// kSearchCandidates, else the kSearchCandidates most recently written: ranking costs about
// 5 us a match, and a common word matches a large part of a large database.
inline constexpr std::size_t kSearchLimit = 20;
inline constexpr std::size_t kSearchCandidates = 200;

// The statements of one transaction, gathered by the same calls, with the same statements,
// as the write operations of Database. Nothing runs until Database::commit.
class Transaction {
 public:
  void saveSession(const Session& session);
  void deleteSession(std::string sessionId);
  void saveAtoms(std::vector<model::Atom> atoms);
  void saveAtomPosition(std::string atomId, double x, double y);
  void saveAtomColor(std::string atomId, std::optional<std::string> color);
  void markChildrenParsed(std::string atomId);
  void deleteAtoms(std::vector<std::string> atomIds);
  void saveSkiaLink(SkiaLink link);
  void updateSkiaLinkNote(std::string linkId, std::string note);
  void deleteSkiaLink(std::string linkId);
  void deleteSkiaLinks(std::string sessionId);

  bool empty() const { return statements_.empty(); }

 private:
  friend class Database;
  void add(std::string query, base::Json values);

  std::vector<base::SqlStatement> statements_;
};

class Database {
 public:
  explicit Database(base::Sql& sql) : sql_(sql) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Loads the file and sets up the schema on the first call; answers the connection name.
  // Calls made while the file is loading wait for that load; the handle is kept as soon as
  // it is loaded, so calls made during the set-up answer it at once. When the set-up fails
  // the first call fails, and later calls answer the handle without repeating it; when the
  // load fails nothing is kept and the next call tries again.
  base::Task<std::string> openDatabase();
  // Loads the file and uses it as it stands, without the set-up of openDatabase() (which
  // writes: the schema, and the demo session removed until start-up seeds it again), for
  // the command line's commands that only read. The loads select whole rows, so a file an
  // older version left reads too, its missing columns as absent values. Called first,
  // before any other operation.
  base::Task<void> openForReading();

  // Inserts the row, or overwrites its ten columns in place: a session row is never deleted
  // by a save, so its atoms survive (deleting the row cascades to them).
  base::Task<void> saveSession(const Session& session);
  // Pinned first, then the newest `updated_at`; ties in storage order.
  base::Task<std::vector<Session>> loadSessions();
  // The cascade removes the session's atoms; its links stay until deleteSkiaLinks.
  base::Task<void> deleteSession(std::string sessionId);

  // 40 atoms per statement, all in one transaction.
  base::Task<void> saveAtoms(std::vector<model::Atom> atoms);
  // Oldest timestamp first.
  base::Task<std::vector<model::Atom>> loadAtoms(std::string sessionId);
  base::Task<void> saveAtomPosition(std::string atomId, double x, double y);
  base::Task<void> saveAtomColor(std::string atomId, std::optional<std::string> color);
  base::Task<void> markChildrenParsed(std::string atomId);
  // 500 ids per statement, all in one transaction.
  base::Task<void> deleteAtoms(std::vector<std::string> atomIds);

  // In storage order.
  base::Task<std::vector<SkiaLink>> loadSkiaLinks(std::string sessionId);
  base::Task<void> saveSkiaLink(SkiaLink link);
  // An empty note is stored as NULL, which loads as no note.
  base::Task<void> updateSkiaLinkNote(std::string linkId, std::string note);
  base::Task<void> deleteSkiaLink(std::string linkId);
  base::Task<void> deleteSkiaLinks(std::string sessionId);

  // Writes the demo session and its atoms, each only when absent (see store/demo.h), in one
  // transaction.
  base::Task<void> seedDemoSession();

  // Finds atoms of every session by the words of their title and body (searchExpression
  // says how the text is read), the best `limit` at most, grouped by session: the groups
  // in the order of their best hit, each session's hits best first. Titles weigh more than
  // bodies. Text that holds no word answers no groups without a query. A search the index
  // cannot answer has the index checked, rebuilt when it is broken, and tried once more.
  base::Task<std::vector<SearchGroup>> searchAtoms(std::string query,
                                                   std::size_t limit = kSearchLimit);

  // Applies the statements of `writes` as one transaction; an empty one issues nothing and
  // does not open the database.
  base::Task<void> commit(Transaction writes);

  base::WriteChain& writes() { return writes_; }

  // Completes when every write issued so far has been applied to the file: the units of the
  // write chain, then every statement the SQL writer holds (closing waits for this). Never
  // fails: a file that cannot be written has nothing left to wait for.
  base::Task<void> idle();

 private:
  template <typename... Parameters, typename... Values>
  base::Task<void> commitOne(void (Transaction::*write)(Parameters...), Values&&... values);
  base::Task<void> migrateSchema();
  base::Task<void> setUpSearchIndex();
  base::Task<void> rebuildSearchIndex();
  base::Task<bool> searchIndexIsSound();
  base::Task<void> execute(std::string query, base::Json values);
  base::Task<std::vector<base::SqlRow>> select(std::string query, base::Json values);

  base::Sql& sql_;
  std::optional<std::string> handle_;
  bool opening_ = false;
  base::WaitList opened_;
  base::WriteChain writes_;
};

// The statement texts of one atom batch and one delete chunk, for `rows` atoms or ids.
std::string atomInsertStatement(std::size_t rows);
std::string atomDeleteStatement(std::size_t ids);

// The full-text query for what the user typed, so that no text can be read as query syntax:
// the text (made valid UTF-8) is cut at white space into words, a word given twice counts
// once, and each word becomes a quoted string that the index tokenizes like the atoms'
// text (case and diacritics folded, punctuation dropped); a word of two or more letters or
// digits also matches as the start of a longer word. Empty when the text holds no word.
std::string searchExpression(std::string_view query);

}  // namespace store
