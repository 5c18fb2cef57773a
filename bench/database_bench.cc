// saveAtoms of 10,000 realistic atoms (short cards and a few 100 KB raw contents) against a
// baseline measured in the same run: the same rows into the same schema through one prepared
// single-row statement inside one transaction, on a raw SQLite connection with the same
// journal settings. Prints both times and their ratio; the target is a ratio of at most 2.
//
// Usage: database_bench [rounds]   (default 3; the best round of each side is compared)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/sql_service.h"
#include "store/database.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAtoms = 10'000;
constexpr std::size_t kLargeAtoms = 12;
constexpr std::size_t kLargeBytes = 100 * 1024;

// Adds whole words until the text has at least the wanted length, then cuts it to exactly `bytes`,
// so the last word may be broken off and 0 gives an empty text.
std::string words(std::mt19937& random, std::size_t bytes) {
  static const char* kWords[] = {"atom",    "session", "canvas", "parse",  "the",   "of",
                                 "section", "model",   "link",   "answer", "korvi", "and"};
  std::string text;
  while (text.size() < bytes) {
    text += kWords[random() % std::size(kWords)];
    text += ' ';
  }
  text.resize(bytes);
  return text;
}

std::vector<model::Atom> realisticAtoms() {
  // The fixed seed gives the same atoms on every run, so timings of different runs compare like
  // with like. Adding or moving a random() call changes all the data after it.
  std::mt19937 random(42);
  std::vector<model::Atom> atoms;
  atoms.reserve(kAtoms);
  for (std::size_t i = 0; i < kAtoms; ++i) {
    model::Atom atom;
    // Starting from 100000000000 keeps the last group at 12 digits for each index, so the ids have
    // the length and shape of a UUID.
    atom.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    atom.session_id = "bench";
    atom.timestamp = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    atom.title = words(random, 12 + random() % 50);
    atom.body = words(random, 80 + random() % 600);
    // 10,000 / 12 is 833 in integer division, so atoms 0, 833, 1666 and so on up to 9996 get the
    // large text.
    bool large = i % (kAtoms / kLargeAtoms) == 0;
    atom.raw_content = words(random, large ? kLargeBytes : 200 + random() % 1500);
    atom.depth = i % 5 == 0 ? 0 : 1 + static_cast<int>(random() % 3);
    // Atoms come in groups of five whose first is the root: atom 7 gets atoms[5] as its parent,
    // whatever its depth. The parent is already in the vector, and inserting in order writes it
    // before its children.
    if (atom.depth > 0) atom.parent_id = atoms[i - i % 5].id;
    atom.noise = random() % 20 == 0;
    atom.children_parsed = random() % 2 == 0;
    if (random() % 3 != 0) {
      atom.x = static_cast<double>(random() % 4000);
      atom.y = static_cast<double>(random() % 4000);
    }
    if (random() % 10 == 0) atom.color = "#3b82f6";
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

// A fresh configuration directory, and so a fresh database, for one measurement.
class ScratchDir {
 public:
  // The variable holds for the whole process, so the object must exist before the database is
  // opened and must outlive it; both measurements therefore declare it first.
  ScratchDir() { setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  std::filesystem::path databaseFile() const { return dir_.path() / "com.korvi.app" / "korvi.db"; }

 private:
  base::TempDir dir_{"korvi-bench"};
};

// A database with the program's schema and the session row the atoms belong to.
void prepareDatabase(store::Database& db) {
  store::Session session;
  session.id = "bench";
  session.title = "Benchmark";
  // Blocks until the session is stored, which keeps this write out of the timed part.
  base::runUntilComplete(db.saveSession(session));
}

double ourSave(const std::vector<model::Atom>& atoms) {
  ScratchDir dir;
  platform::SqlService service;
  store::Database db(service);
  prepareDatabase(db);
  auto start = Clock::now();
  base::runUntilComplete(db.saveAtoms(atoms));  // the copy a caller hands over is counted
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// SQLITE_DONE counts as success because sqlite3_step returns it when an insert has finished.
void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// SQLITE_STATIC makes SQLite read the caller's bytes without copying them, so the string must stay
// unchanged until the statement has run.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void bindOptional(sqlite3_stmt* statement, int index, const std::optional<double>& value) {
  if (value) {
    sqlite3_bind_double(statement, index, *value);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

double baselineSave(const std::vector<model::Atom>& atoms) {
  ScratchDir dir;
  {
    // The program's own database code creates the schema here; the block ends its life before the
    // raw connection opens the same file.
    platform::SqlService service;
    store::Database db(service);
    prepareDatabase(db);
  }
  sqlite3* db = nullptr;
  check(db, sqlite3_open(dir.databaseFile().c_str(), &db));
  // Must come before BEGIN, as SQLite ignores a change of foreign_keys inside a transaction.
  check(db, sqlite3_exec(db,
                         "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; "
                         "PRAGMA synchronous = NORMAL",
                         nullptr, nullptr, nullptr));
  auto start = Clock::now();
  check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
  sqlite3_stmt* insert = nullptr;
  check(db, sqlite3_prepare_v2(db, store::atomInsertStatement(1).c_str(), -1, &insert, nullptr));
  for (const auto& atom : atoms) {
    bindText(insert, 1, atom.id);
    bindText(insert, 2, atom.title);
    bindText(insert, 3, atom.body);
    if (atom.parent_id) {
      bindText(insert, 4, *atom.parent_id);
    } else {
      // A reset keeps old bindings, so without an explicit null a root would inherit the parent of
      // the row before it.
      sqlite3_bind_null(insert, 4);
    }
    bindText(insert, 5, atom.session_id);
    sqlite3_bind_int64(insert, 6, atom.timestamp);
    sqlite3_bind_int(insert, 7, atom.noise ? 1 : 0);
    sqlite3_bind_int(insert, 8, atom.depth);
    bindText(insert, 9, atom.raw_content);
    sqlite3_bind_int(insert, 10, atom.children_parsed ? 1 : 0);
    bindOptional(insert, 11, atom.x);
    bindOptional(insert, 12, atom.y);
    if (atom.color) {
      bindText(insert, 13, *atom.color);
    } else {
      sqlite3_bind_null(insert, 13);
    }
    check(db, sqlite3_step(insert));
    // The statement must be reset before new values can be bound for the next atom.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Stays outside the measured time, since closing the last connection can trigger a WAL
  // checkpoint.
  sqlite3_close(db);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to one round.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto atoms = realisticAtoms();
  std::size_t bytes = 0;
  for (const auto& atom : atoms)
    bytes += atom.title.size() + atom.body.size() + atom.raw_content.size();
  std::printf("saveAtoms: %zu atoms, %.1f MB of text, %d rounds\n", atoms.size(),
              static_cast<double>(bytes) / 1e6, rounds);
  double ours = 1e300;
  double baseline = 1e300;
  for (int round = 0; round < rounds; ++round) {
    // The sides take turns, so a lasting slowdown of the machine touches both.
    baseline = std::min(baseline, baselineSave(atoms));
    ours = std::min(ours, ourSave(atoms));
  }
  std::printf("baseline (one prepared statement, one transaction): %8.1f ms\n", baseline);
  std::printf("saveAtoms (40-row statements, statement cache):     %8.1f ms\n", ours);
  std::printf("ratio: %.2f (target <= 2)\n", ours / baseline);
  return 0;
}
