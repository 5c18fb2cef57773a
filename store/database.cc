#include "store/database.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/utf8.h"
#include "store/demo.h"

namespace store {
namespace {

using base::Json;

// Steps 1 to 3 of the set-up: the tables as the first version made them, then every column
// added since, each ALTER failing harmlessly when the column is already there.
constexpr const char* kCreateSessions =
    "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, pinned INTEGER NOT NULL DEFAULT "
    "0, token_count INTEGER NOT NULL DEFAULT 0, origin TEXT NOT NULL DEFAULT 'internal', query "
    "TEXT, url TEXT)";
constexpr const char* kCreateAtoms =
    "CREATE TABLE IF NOT EXISTS atoms (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT "
    "NULL, parent_id TEXT, session_id TEXT NOT NULL, timestamp INTEGER NOT NULL, noise INTEGER "
    "NOT NULL DEFAULT 0, depth INTEGER NOT NULL DEFAULT 0, raw_content TEXT NOT NULL DEFAULT '', "
    "children_parsed INTEGER NOT NULL DEFAULT 0, x REAL, y REAL, FOREIGN KEY (session_id) "
    "REFERENCES sessions(id) ON DELETE CASCADE)";
constexpr const char* kColumnMigrations[] = {
    "ALTER TABLE sessions ADD COLUMN origin TEXT NOT NULL DEFAULT 'internal'",
    "ALTER TABLE sessions ADD COLUMN query TEXT",
    "ALTER TABLE sessions ADD COLUMN url TEXT",
    "ALTER TABLE sessions ADD COLUMN subtitle TEXT",
    "ALTER TABLE atoms ADD COLUMN depth INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE atoms ADD COLUMN raw_content TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE atoms ADD COLUMN children_parsed INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE atoms ADD COLUMN x REAL",
    "ALTER TABLE atoms ADD COLUMN y REAL",
    "ALTER TABLE atoms ADD COLUMN color TEXT",
};
constexpr const char* kCreateSkiaLinks =
    "CREATE TABLE IF NOT EXISTS skia_links (id TEXT PRIMARY KEY, from_id TEXT NOT NULL, to_id "
    "TEXT NOT NULL, session_id TEXT NOT NULL, note TEXT)";
constexpr const char* kAddLinkNote = "ALTER TABLE skia_links ADD COLUMN note TEXT";
constexpr const char* kDeleteOldDemoAtoms =
    "DELETE FROM atoms WHERE id IN "
    "('demo-root','demo-navigate','demo-expand','demo-edit','demo-insert','demo-sessions',"
    "'demo-noise')";
constexpr const char* kDeleteDemoAtoms = "DELETE FROM atoms WHERE session_id = 'demo'";
constexpr const char* kDeleteDemoSession = "DELETE FROM sessions WHERE id = 'demo'";

// The search index: an FTS5 table over the atoms' titles and bodies that keeps no copy of
// the text (it reads it from `atoms` by rowid), kept in step by triggers, so every writer
// of the file, an older version of the program included, keeps it current. Prefix indexes
// of two and three characters make the short prefixes typed first cheap to look up.
constexpr const char* kCreateSearchIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS atoms_fts USING fts5(title, body, content='atoms', "
    "content_rowid='rowid', tokenize='unicode61 remove_diacritics 2', prefix='2 3')";
constexpr const char* kSearchTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS atoms_fts_insert AFTER INSERT ON atoms BEGIN INSERT INTO "
    "atoms_fts (rowid, title, body) VALUES (new.rowid, new.title, new.body); END",
    "CREATE TRIGGER IF NOT EXISTS atoms_fts_delete AFTER DELETE ON atoms BEGIN INSERT INTO "
    "atoms_fts (atoms_fts, rowid, title, body) VALUES ('delete', old.rowid, old.title, "
    "old.body); END",
    "CREATE TRIGGER IF NOT EXISTS atoms_fts_update AFTER UPDATE OF title, body ON atoms BEGIN "
    "INSERT INTO atoms_fts (atoms_fts, rowid, title, body) VALUES ('delete', old.rowid, "
    "old.title, old.body); INSERT INTO atoms_fts (rowid, title, body) VALUES (new.rowid, "
    "new.title, new.body); END",
};
// INSERT OR REPLACE removes the old row without its delete trigger unless recursive
// triggers are on, which would leave the old text in the index. A connection setting: the
// writer connection keeps it for the run.
constexpr const char* kRecursiveTriggers = "PRAGMA recursive_triggers = ON";
constexpr const char* kSearchIndexParts =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'atoms_fts') AS "
    "tables, (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('atoms_fts_insert', 'atoms_fts_delete', 'atoms_fts_update')) AS triggers";
// A cheap test at every opening: the index holds exactly the rowids of the atoms. Writes
// that bypassed the triggers (an older version's INSERT OR REPLACE, a copy made row by row)
// change the count or the rowids. It also reads the merge width the index was left with.
constexpr const char* kSearchIndexInStep =
    "SELECT (SELECT count(*) || ':' || total(rowid) FROM atoms) = (SELECT count(*) || ':' || "
    "total(id) FROM atoms_fts_docsize) AS in_step, (SELECT v FROM atoms_fts_config WHERE k = "
    "'automerge') AS automerge";
// SQLite's FTS5 writes the terms it gathered during a statement as a segment of their own
// when the statement ends, so a save of 10,000 atoms in 40-row statements leaves 250 small
// segments, which the index merges as it goes. Merged four at a time (the default), every
// page is written again about four times; sixteen at a time, about twice, which takes a
// fifth off what the index adds to a save, while an index grown by saves to 100,000 atoms
// keeps about as many segments for a search to read (20 against 18). Kept in the table.
constexpr int kSearchMergeWidth = 16;
constexpr const char* kDropSearchIndex = "DROP TABLE IF EXISTS atoms_fts";
std::string searchMergeSetting() {
  return "INSERT INTO atoms_fts (atoms_fts, rank) VALUES ('automerge', " +
         std::to_string(kSearchMergeWidth) + ")";
}
constexpr const char* kFillSearchIndex = "INSERT INTO atoms_fts (atoms_fts) VALUES ('rebuild')";
// Compares the index with the atoms' text as well as with itself.
constexpr const char* kCheckSearchIndex =
    "INSERT INTO atoms_fts (atoms_fts, rank) VALUES ('integrity-check', 1)";
// The best `$2` of the matches of `$1`, ranked among the `$3` + 1 newest rowids when there
// are more; highlight and snippet run only for the rows kept. Marks: STX opens a match,
// ETX closes it.
constexpr const char* kSearchAtoms =
    "SELECT a.id AS atom_id, a.session_id AS session_id, s.title AS session_title, "
    "s.updated_at AS session_updated_at, m.title AS title, m.snippet AS snippet FROM (SELECT "
    "rowid, rank, highlight(atoms_fts, 0, char(2), char(3)) AS title, snippet(atoms_fts, 1, "
    "char(2), char(3), '…', 16) AS snippet FROM atoms_fts WHERE atoms_fts MATCH $1 AND rank "
    "MATCH 'bm25(5.0, 1.0)' AND rowid >= coalesce((SELECT rowid FROM atoms_fts WHERE atoms_fts "
    "MATCH $1 ORDER BY rowid DESC LIMIT 1 OFFSET $3), -9223372036854775808) ORDER BY rank LIMIT "
    "$2) AS m JOIN atoms a ON a.rowid = m.rowid JOIN sessions s ON s.id = a.session_id ORDER "
    "BY m.rank";
constexpr char kMatchOpen = '\x02';
constexpr char kMatchClose = '\x03';

// An upsert on the primary key: unlike INSERT OR REPLACE it never deletes the old row, whose
// deletion would cascade to the session's atoms.
constexpr const char* kSaveSession =
    "INSERT INTO sessions (id, title, created_at, updated_at, pinned, token_count, origin, "
    "query, url, subtitle) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT(id) DO "
    "UPDATE SET title = excluded.title, created_at = excluded.created_at, updated_at = "
    "excluded.updated_at, pinned = excluded.pinned, token_count = excluded.token_count, origin "
    "= excluded.origin, query = excluded.query, url = excluded.url, subtitle = "
    "excluded.subtitle";
constexpr const char* kLoadSessions =
    "SELECT * FROM sessions ORDER BY pinned DESC, updated_at DESC";
constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE id = $1";
constexpr const char* kAtomInsertHead =
    "INSERT OR REPLACE INTO atoms (id, title, body, parent_id, session_id, timestamp, noise, "
    "depth, raw_content, children_parsed, x, y, color)";
constexpr const char* kLoadAtoms =
    "SELECT * FROM atoms WHERE session_id = $1 ORDER BY timestamp ASC";
constexpr const char* kSaveAtomPosition = "UPDATE atoms SET x = $1, y = $2 WHERE id = $3";
constexpr const char* kSaveAtomColor = "UPDATE atoms SET color = $1 WHERE id = $2";
constexpr const char* kMarkChildrenParsed = "UPDATE atoms SET children_parsed = 1 WHERE id = $1";
constexpr const char* kLoadSkiaLinks = "SELECT * FROM skia_links WHERE session_id = $1";
constexpr const char* kSaveSkiaLink =
    "INSERT OR REPLACE INTO skia_links (id, from_id, to_id, session_id, note) VALUES ($1, $2, "
    "$3, $4, $5)";
constexpr const char* kUpdateSkiaLinkNote = "UPDATE skia_links SET note = $1 WHERE id = $2";
constexpr const char* kDeleteSkiaLink = "DELETE FROM skia_links WHERE id = $1";
constexpr const char* kDeleteSkiaLinks = "DELETE FROM skia_links WHERE session_id = $1";
constexpr const char* kSeedDemoSession =
    "INSERT OR IGNORE INTO sessions (id, title, created_at, updated_at, pinned, token_count, "
    "origin) VALUES ($1, $2, $3, $4, 1, 0, 'internal')";
constexpr const char* kSeedDemoAtom =
    "INSERT OR IGNORE INTO atoms (id, session_id, title, body, parent_id, timestamp, noise, "
    "depth, raw_content, children_parsed, x, y) VALUES ($1, 'demo', $2, $3, $4, $5, 0, $6, '', "
    "1, $7, $8)";

Json orNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}
Json orNull(const std::optional<std::string_view>& value) {
  return value ? Json(std::string(*value)) : Json(nullptr);
}
Json orNull(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// GCC 12 mishandles braced lists, closures and conditional temporaries inside a coroutine
// body (it rejects some and destroys others twice), so the coroutines below build their
// values with these plain functions, into a named local, before any co_await.
template <typename... Values>
Json valueList(Values&&... values) {
  Json list = Json::array();
  (list.push_back(Json(std::forward<Values>(values))), ...);
  return list;
}

Json flag(bool value) {
  return value ? 1 : 0;
}
Json noteOrNull(std::string note) {
  return note.empty() ? Json(nullptr) : Json(std::move(note));
}
std::string originOf(const Session& session) {
  const std::string_view origin = session.origin.text();
  return std::string(origin.empty() ? base::enumName(SessionOrigin::kInternal) : origin);
}

const base::SqlRow& column(const base::SqlRow& row, const char* name) {
  static const base::SqlRow kNull;
  auto found = row.find(name);
  return found == row.end() ? kNull : *found;
}

// A value an older or foreign writer stored with another type still reads: numbers as their
// text, NULL as nothing.
std::optional<std::string> optionalText(const base::SqlRow& row, const char* name) {
  const base::SqlRow& value = column(row, name);
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}
std::string text(const base::SqlRow& row, const char* name) {
  return optionalText(row, name).value_or(std::string());
}
std::int64_t integer(const base::SqlRow& row, const char* name) {
  const base::SqlRow& value = column(row, name);
  return value.is_number() ? value.get<std::int64_t>() : 0;
}
std::optional<double> optionalNumber(const base::SqlRow& row, const char* name) {
  const base::SqlRow& value = column(row, name);
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}
bool isOne(const base::SqlRow& row, const char* name) {
  const base::SqlRow& value = column(row, name);
  return value.is_number() && value.get<double>() == 1.0;
}

Session sessionFromRow(const base::SqlRow& row) {
  Session session;
  session.id = text(row, "id");
  session.title = text(row, "title");
  session.created_at = integer(row, "created_at");
  session.updated_at = integer(row, "updated_at");
  session.pinned = isOne(row, "pinned");
  session.token_count = integer(row, "token_count");
  if (auto origin = optionalText(row, "origin")) {
    session.origin = base::Choice<SessionOrigin>::fromText(*origin);
  }
  session.query = optionalText(row, "query");
  session.url = optionalText(row, "url");
  session.subtitle = optionalText(row, "subtitle");
  return session;
}

model::Atom atomFromRow(const base::SqlRow& row) {
  model::Atom atom;
  atom.id = text(row, "id");
  atom.title = text(row, "title");
  atom.body = text(row, "body");
  atom.parent_id = optionalText(row, "parent_id");
  atom.session_id = text(row, "session_id");
  atom.timestamp = integer(row, "timestamp");
  atom.noise = isOne(row, "noise");
  atom.depth = static_cast<int>(integer(row, "depth"));
  atom.raw_content = text(row, "raw_content");
  atom.children_parsed = isOne(row, "children_parsed");
  atom.x = optionalNumber(row, "x");
  atom.y = optionalNumber(row, "y");
  atom.color = optionalText(row, "color");
  return atom;
}

// Cuts highlighted text at its marks; the text is made valid UTF-8 for display.
std::vector<TextRun> textRuns(const std::string& marked) {
  std::vector<TextRun> runs;
  TextRun current;
  for (char c : base::toValidUtf8(marked)) {
    if (c == kMatchOpen || c == kMatchClose) {
      if (!current.text.empty()) runs.push_back(std::move(current));
      current = TextRun{{}, c == kMatchOpen};
    } else {
      current.text += c;
    }
  }
  if (!current.text.empty()) runs.push_back(std::move(current));
  return runs;
}

std::vector<SearchGroup> searchGroups(const std::vector<base::SqlRow>& rows) {
  std::vector<SearchGroup> groups;
  for (const auto& row : rows) {
    std::string sessionId = text(row, "session_id");
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const SearchGroup& g) { return g.session_id == sessionId; });
    if (group == groups.end()) {
      group = groups.insert(groups.end(), SearchGroup{sessionId,
                                                      base::toValidUtf8(text(row, "session_title")),
                                                      integer(row, "session_updated_at"),
                                                      {}});
    }
    group->hits.push_back(
        {text(row, "atom_id"), textRuns(text(row, "title")), textRuns(text(row, "snippet"))});
  }
  return groups;
}

// The characters of a word that can belong to a token: ASCII letters and digits, and every
// character beyond ASCII (the tokenizer's own classes decide about those).
std::size_t wordCharacters(std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < word.size(); at += base::charLengthAt(word, at)) {
    auto byte = static_cast<unsigned char>(word[at]);
    if (byte >= 0x80 || std::isalnum(byte) != 0) ++count;
  }
  return count;
}

SkiaLink linkFromRow(const base::SqlRow& row) {
  return SkiaLink{text(row, "id"), text(row, "from_id"), text(row, "to_id"),
                  text(row, "session_id"), optionalText(row, "note")};
}

void appendAtomValues(Json& values, model::Atom& atom) {
  values.push_back(std::move(atom.id));
  values.push_back(std::move(atom.title));
  values.push_back(std::move(atom.body));
  values.push_back(orNull(atom.parent_id));
  values.push_back(std::move(atom.session_id));
  values.push_back(atom.timestamp);
  values.push_back(flag(atom.noise));
  values.push_back(atom.depth);
  values.push_back(std::move(atom.raw_content));
  values.push_back(flag(atom.children_parsed));
  values.push_back(orNull(atom.x));
  values.push_back(orNull(atom.y));
  values.push_back(orNull(atom.color));
}

// "($1, $2, $3)": `count` placeholders numbered from `first`.
void appendGroup(std::string& out, std::size_t first, std::size_t count) {
  out += '(';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += '$';
    out += std::to_string(first + i);
  }
  out += ')';
}

}  // namespace

std::string atomInsertStatement(std::size_t rows) {
  std::string sql = kAtomInsertHead;
  sql += " VALUES ";
  for (std::size_t a = 0; a < rows; ++a) {
    if (a > 0) sql += ", ";
    appendGroup(sql, ATOM_COLUMNS * a + 1, ATOM_COLUMNS);
  }
  return sql;
}

std::string atomDeleteStatement(std::size_t ids) {
  std::string sql = "DELETE FROM atoms WHERE id IN ";
  appendGroup(sql, 1, ids);
  return sql;
}

std::string searchExpression(std::string_view query) {
  // NUL ends the text for the expression parser, so it separates words like white space.
  std::string text = base::toValidUtf8(query);
  std::replace(text.begin(), text.end(), '\0', ' ');
  std::string expression;
  std::unordered_set<std::string_view> seen;
  std::string_view rest = text;
  while (true) {
    rest = base::trimJs(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size()) {
      std::size_t length = base::charLengthAt(rest, end);
      if (base::trimJs(rest.substr(end, length)).empty()) break;
      end += length;
    }
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    const std::size_t characters = wordCharacters(word);
    if (characters == 0 || !seen.insert(word).second) continue;
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : word) {
      expression += c;
      if (c == '"') expression += '"';
    }
    expression += '"';
    // A one-letter prefix would gather a large part of the index for every keystroke.
    if (characters >= 2) expression += '*';
  }
  return expression;
}

base::Task<std::string> Database::openDatabase() {
  if (handle_) co_return *handle_;
  if (opening_) {
    co_await opened_.wait();
    co_return *handle_;
  }
  opening_ = true;
  co_await base::finally(
      [](Database& self) -> base::Task<void> {
        self.handle_ = co_await self.sql_.load(kConnectionName);
        co_await self.migrateSchema();
      }(*this),
      [this](const std::exception_ptr& failure) {
        opening_ = false;
        // Those waiting share the outcome of the load; a failed set-up leaves them the handle.
        if (handle_) {
          opened_.release();
        } else {
          opened_.fail(failure);
        }
      });
  co_return *handle_;
}

base::Task<void> Database::openForReading() {
  if (!handle_) handle_ = co_await sql_.load(kConnectionName);
}

base::Task<void> Database::migrateSchema() {
  co_await execute(kCreateSessions, Json::array());
  co_await execute(kCreateAtoms, Json::array());
  for (const char* migration : kColumnMigrations) {
    try {
      co_await execute(migration, Json::array());
    } catch (const std::exception&) {
      // The column exists already.
    }
  }
  co_await execute(kCreateSkiaLinks, Json::array());
  try {
    co_await execute(kAddLinkNote, Json::array());
  } catch (const std::exception&) {
  }
  try {
    co_await execute(kDeleteOldDemoAtoms, Json::array());
  } catch (const std::exception&) {
  }
  // The demo session is seeded afresh after every opening; when its atoms cannot be removed
  // the session row stays too, and seeding leaves both as they are. One transaction, so the
  // file never holds the demo's row without its atoms.
  try {
    std::vector<base::SqlStatement> removal;
    removal.push_back({kDeleteDemoAtoms, Json::array()});
    removal.push_back({kDeleteDemoSession, Json::array()});
    co_await sql_.transaction(*handle_, std::move(removal));
  } catch (const std::exception&) {
  }
  // The program works without search: a failure here is reported and the opening goes on.
  try {
    co_await setUpSearchIndex();
  } catch (const std::exception& error) {
    base::logFailure("[korvi:db] searchIndex", error.what());
  }
}

// Creates the index with its triggers when they are missing and fills it from the atoms
// when it is new or out of step with them.
base::Task<void> Database::setUpSearchIndex() {
  co_await execute(kRecursiveTriggers, Json::array());
  auto parts = (co_await select(kSearchIndexParts, Json::array())).at(0);
  bool whole = integer(parts, "tables") == 1 &&
               integer(parts, "triggers") == static_cast<std::int64_t>(std::size(kSearchTriggers));
  // The table before its triggers: a trigger that names a missing table fails every write.
  co_await execute(kCreateSearchIndex, Json::array());
  for (const char* trigger : kSearchTriggers) co_await execute(trigger, Json::array());
  if (whole) {
    auto state = (co_await select(kSearchIndexInStep, Json::array())).at(0);
    if (isOne(state, "in_step")) {
      if (integer(state, "automerge") != kSearchMergeWidth) {
        co_await execute(searchMergeSetting(), Json::array());
      }
      co_return;
    }
  }
  co_await rebuildSearchIndex();
}

// Dropped and made again rather than repaired in place, since its own tables may be what is
// broken. One transaction, so no write of the program falls between the statements (a write
// while the table is missing would fail in its trigger) and a killed rebuild leaves the
// index as it was; each trigger meets the table again by name.
base::Task<void> Database::rebuildSearchIndex() {
  std::vector<base::SqlStatement> rebuild;
  rebuild.push_back({kDropSearchIndex, Json::array()});
  rebuild.push_back({kCreateSearchIndex, Json::array()});
  rebuild.push_back({searchMergeSetting(), Json::array()});
  rebuild.push_back({kFillSearchIndex, Json::array()});
  co_await sql_.transaction(*handle_, std::move(rebuild));
}

base::Task<bool> Database::searchIndexIsSound() {
  try {
    co_await execute(kCheckSearchIndex, Json::array());
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

base::Task<void> Database::execute(std::string query, Json values) {
  co_await sql_.execute(*handle_, std::move(query), std::move(values));
}

base::Task<std::vector<base::SqlRow>> Database::select(std::string query, Json values) {
  co_return co_await sql_.select(*handle_, std::move(query), std::move(values));
}

base::Task<void> Database::idle() {
  co_await writes_.idle();
  if (!handle_) co_return;
  // The writer applies writes in the order they were issued, so a statement issued now is
  // answered after every one before it.
  try {
    co_await execute("SELECT 1", Json::array());
  } catch (const std::exception&) {
    // A broken file: the writes before it failed as well.
  }
}

base::Task<void> Database::commit(Transaction writes) {
  if (writes.empty()) co_return;
  co_await openDatabase();
  co_await sql_.transaction(*handle_, std::move(writes.statements_));
}

// ---- the statements of each write ----------------------------------------------------

void Transaction::add(std::string query, Json values) {
  statements_.push_back({std::move(query), std::move(values)});
}

void Transaction::saveSession(const Session& session) {
  add(kSaveSession,
      valueList(session.id, session.title, session.created_at, session.updated_at,
                flag(session.pinned), session.token_count, originOf(session), orNull(session.query),
                orNull(session.url), orNull(session.subtitle)));
}

void Transaction::deleteSession(std::string sessionId) {
  add(kDeleteSession, valueList(std::move(sessionId)));
}

void Transaction::saveAtoms(std::vector<model::Atom> atoms) {
  const std::string fullBatch = atomInsertStatement(ATOM_BATCH_ROWS);
  for (std::size_t start = 0; start < atoms.size(); start += ATOM_BATCH_ROWS) {
    std::size_t rows = std::min(ATOM_BATCH_ROWS, atoms.size() - start);
    Json values = Json::array();
    for (std::size_t i = start; i < start + rows; ++i) appendAtomValues(values, atoms[i]);
    add(rows == ATOM_BATCH_ROWS ? fullBatch : atomInsertStatement(rows), std::move(values));
  }
}

void Transaction::saveAtomPosition(std::string atomId, double x, double y) {
  add(kSaveAtomPosition, valueList(x, y, std::move(atomId)));
}

void Transaction::saveAtomColor(std::string atomId, std::optional<std::string> color) {
  Json value = color ? Json(std::move(*color)) : Json(nullptr);
  add(kSaveAtomColor, valueList(std::move(value), std::move(atomId)));
}

void Transaction::markChildrenParsed(std::string atomId) {
  add(kMarkChildrenParsed, valueList(std::move(atomId)));
}

void Transaction::deleteAtoms(std::vector<std::string> atomIds) {
  const std::string fullChunk = atomDeleteStatement(DELETE_CHUNK);
  for (std::size_t start = 0; start < atomIds.size(); start += DELETE_CHUNK) {
    std::size_t count = std::min(DELETE_CHUNK, atomIds.size() - start);
    Json values = Json::array();
    for (std::size_t i = start; i < start + count; ++i) values.push_back(std::move(atomIds[i]));
    add(count == DELETE_CHUNK ? fullChunk : atomDeleteStatement(count), std::move(values));
  }
}

void Transaction::saveSkiaLink(SkiaLink link) {
  add(kSaveSkiaLink, valueList(std::move(link.id), std::move(link.from_id), std::move(link.to_id),
                               std::move(link.session_id), orNull(link.note)));
}

void Transaction::updateSkiaLinkNote(std::string linkId, std::string note) {
  add(kUpdateSkiaLinkNote, valueList(noteOrNull(std::move(note)), std::move(linkId)));
}

void Transaction::deleteSkiaLink(std::string linkId) {
  add(kDeleteSkiaLink, valueList(std::move(linkId)));
}

void Transaction::deleteSkiaLinks(std::string sessionId) {
  add(kDeleteSkiaLinks, valueList(std::move(sessionId)));
}

// ---- operations ----------------------------------------------------------------------

// A write operation: the transaction of its own statements.
template <typename... Parameters, typename... Values>
base::Task<void> Database::commitOne(void (Transaction::*write)(Parameters...),
                                     Values&&... values) {
  Transaction writes;
  (writes.*write)(std::forward<Values>(values)...);
  return commit(std::move(writes));
}

base::Task<void> Database::saveSession(const Session& session) {
  return commitOne(&Transaction::saveSession, session);
}

base::Task<std::vector<Session>> Database::loadSessions() {
  auto db = co_await openDatabase();
  auto rows = co_await sql_.select(db, kLoadSessions, Json::array());
  std::vector<Session> sessions;
  sessions.reserve(rows.size());
  for (const auto& row : rows) sessions.push_back(sessionFromRow(row));
  co_return sessions;
}

base::Task<void> Database::deleteSession(std::string sessionId) {
  return commitOne(&Transaction::deleteSession, std::move(sessionId));
}

base::Task<void> Database::saveAtoms(std::vector<model::Atom> atoms) {
  return commitOne(&Transaction::saveAtoms, std::move(atoms));
}

base::Task<std::vector<model::Atom>> Database::loadAtoms(std::string sessionId) {
  auto db = co_await openDatabase();
  Json values = valueList(std::move(sessionId));
  auto rows = co_await sql_.select(db, kLoadAtoms, std::move(values));
  std::vector<model::Atom> atoms;
  atoms.reserve(rows.size());
  for (const auto& row : rows) atoms.push_back(atomFromRow(row));
  co_return atoms;
}

base::Task<void> Database::saveAtomPosition(std::string atomId, double x, double y) {
  return commitOne(&Transaction::saveAtomPosition, std::move(atomId), x, y);
}

base::Task<void> Database::saveAtomColor(std::string atomId, std::optional<std::string> color) {
  return commitOne(&Transaction::saveAtomColor, std::move(atomId), std::move(color));
}

base::Task<void> Database::markChildrenParsed(std::string atomId) {
  return commitOne(&Transaction::markChildrenParsed, std::move(atomId));
}

base::Task<void> Database::deleteAtoms(std::vector<std::string> atomIds) {
  return commitOne(&Transaction::deleteAtoms, std::move(atomIds));
}

base::Task<std::vector<SkiaLink>> Database::loadSkiaLinks(std::string sessionId) {
  auto db = co_await openDatabase();
  Json values = valueList(std::move(sessionId));
  auto rows = co_await sql_.select(db, kLoadSkiaLinks, std::move(values));
  std::vector<SkiaLink> links;
  links.reserve(rows.size());
  for (const auto& row : rows) links.push_back(linkFromRow(row));
  co_return links;
}

base::Task<void> Database::saveSkiaLink(SkiaLink link) {
  return commitOne(&Transaction::saveSkiaLink, std::move(link));
}

base::Task<void> Database::updateSkiaLinkNote(std::string linkId, std::string note) {
  return commitOne(&Transaction::updateSkiaLinkNote, std::move(linkId), std::move(note));
}

base::Task<void> Database::deleteSkiaLink(std::string linkId) {
  return commitOne(&Transaction::deleteSkiaLink, std::move(linkId));
}

base::Task<void> Database::deleteSkiaLinks(std::string sessionId) {
  return commitOne(&Transaction::deleteSkiaLinks, std::move(sessionId));
}

base::Task<std::vector<SearchGroup>> Database::searchAtoms(std::string query, std::size_t limit) {
  std::string expression = searchExpression(query);
  if (expression.empty() || limit == 0) co_return std::vector<SearchGroup>{};
  co_await openDatabase();
  Json values = valueList(expression, limit, kSearchCandidates - 1);
  std::exception_ptr failure;
  try {
    co_return searchGroups(co_await select(kSearchAtoms, values));
  } catch (...) {
    failure = std::current_exception();
  }
  // No text can make the expression invalid, so a failure points at the index itself.
  if (co_await searchIndexIsSound()) std::rethrow_exception(failure);
  co_await rebuildSearchIndex();
  co_return searchGroups(co_await select(kSearchAtoms, std::move(values)));
}

base::Task<void> Database::seedDemoSession() {
  const std::int64_t now = base::nowMs();
  Transaction writes;
  writes.add(kSeedDemoSession,
             valueList(std::string(kDemoSessionId), std::string(kDemoSessionTitle), now, now));
  for (const DemoAtom& atom : demoAtoms()) {
    writes.add(kSeedDemoAtom,
               valueList(std::string(atom.id), std::string(atom.title), std::string(atom.body),
                         orNull(atom.parent_id), now, atom.depth, atom.x, atom.y));
  }
  return commit(std::move(writes));
}

}  // namespace store
