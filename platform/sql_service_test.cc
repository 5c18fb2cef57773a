/*
 * Exercises the SQL service against a real SQLite file under a scratch directory, which
 * XDG_CONFIG_HOME is pointed at before each test body runs. The fixture's helpers run each task to
 * completion on the spot, so a test that needs several writes in flight calls the service directly
 * and keeps the tasks. Most tests load the database first, then check results by reading rows back
 * through `select`. Tests about reopening or sharing the file build a second service on the same
 * path.
 */
#include "platform/sql_service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/runtime.h"
#include "base/temp_dir.h"

namespace platform {
namespace {

using base::Json;
using base::runUntilComplete;

// The name is relative, so the file lands in the configuration directory, where `appDir` looks for
// it.
constexpr const char* kDb = "sqlite:korvi.db";

class SqlServiceTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so `root_` is already set, and `sql` has
  // already been constructed. That works because the service looks the directory up when it loads
  // a file.
  SqlServiceTest() { setenv("XDG_CONFIG_HOME", root_.c_str(), 1); }

  std::filesystem::path appDir() const { return root_ / "com.korvi.app"; }

  // A load resolves to the connection name it was given, which is what the comparison checks.
  void loaded(SqlService& sql) { EXPECT_EQ(runUntilComplete(sql.load(kDb)), kDb); }
  base::SqlExecResult exec(SqlService& sql, std::string query, Json values = Json::array()) {
    return runUntilComplete(sql.execute(kDb, std::move(query), std::move(values)));
  }
  std::vector<base::SqlRow> select(SqlService& sql, std::string query,
                                   Json values = Json::array()) {
    return runUntilComplete(sql.select(kDb, std::move(query), std::move(values)));
  }
  // Gives the text of the exception a task ends with, or "no error" when it succeeds, so success
  // and failure can both be compared as strings. The task's own result is dropped.
  template <typename T>
  std::string failure(base::Task<T> task) {
    try {
      runUntilComplete(std::move(task));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  // The order of these three matters: `root_` is built from `scratch_`, and `sql`, declared last,
  // is destroyed first, so its queued writes finish while the scratch directory object still
  // exists.
  base::TempDir scratch_{"korvi-sql"};
  std::filesystem::path root_ = scratch_.path();
  SqlService sql;
};

TEST_F(SqlServiceTest, LoadCreatesTheDirectoryAndFileInWalModeWithForeignKeys) {
  // Without this check a directory left from elsewhere would let the test pass although the load
  // created nothing.
  ASSERT_FALSE(std::filesystem::exists(appDir()));
  loaded(sql);
  loaded(sql);  // a second load answers at once
  EXPECT_TRUE(std::filesystem::is_regular_file(appDir() / "korvi.db"));
  EXPECT_EQ(select(sql, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
  // Reads run on reader connections, writes on the writer: both enforce foreign keys.
  EXPECT_EQ(select(sql, "PRAGMA foreign_keys")[0]["foreign_keys"], 1);
  exec(sql, "CREATE TABLE parent (id TEXT PRIMARY KEY)");
  exec(sql, "CREATE TABLE child (p TEXT REFERENCES parent(id))");
  // No parent row 'none' exists, so the insert is refused only if the writer connection has
  // foreign keys switched on; SQLite leaves them off by default.
  EXPECT_EQ(failure(sql.execute(kDb, "INSERT INTO child VALUES ('none')", Json::array())),
            "FOREIGN KEY constraint failed");
}

// Keeps the permission bits along with set-id and sticky bits, so a comparison with 0600 also
// fails if one of those is set.
std::filesystem::perms permissionsOf(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

TEST_F(SqlServiceTest, DatabaseIsCreatedOwnerOnlyWithItsJournalFiles) {
  loaded(sql);
  // A write makes sure the write-ahead log and shared-memory files exist while the service is
  // still open; the loop asserts on all three names.
  exec(sql, "CREATE TABLE t (x)");
  for (const char* name : {"korvi.db", "korvi.db-wal", "korvi.db-shm"}) {
    ASSERT_TRUE(std::filesystem::exists(appDir() / name)) << name;
    EXPECT_EQ(permissionsOf(appDir() / name), std::filesystem::perms(0600)) << name;
  }
}

// The inner service is closed before the modes are loosened, so the load that follows has to
// tighten a file it did not create.
TEST_F(SqlServiceTest, DatabaseFoundReadableByOthersIsMadeOwnerOnly) {
  {
    SqlService first;
    loaded(first);
    exec(first, "CREATE TABLE t (x)");
    exec(first, "INSERT INTO t VALUES (1)");
  }
  for (const char* name : {"korvi.db", "korvi.db-wal", "korvi.db-shm"}) {
    // SQLite normally removes the -wal and -shm files when the last connection closes, so they may
    // be absent here and their absence is no failure.
    if (std::filesystem::exists(appDir() / name)) {
      std::filesystem::permissions(appDir() / name, std::filesystem::perms(0664));
    }
  }
  loaded(sql);
  EXPECT_EQ(select(sql, "SELECT x FROM t")[0]["x"], 1);
  for (const char* name : {"korvi.db", "korvi.db-wal", "korvi.db-shm"}) {
    if (std::filesystem::exists(appDir() / name)) {
      EXPECT_EQ(permissionsOf(appDir() / name), std::filesystem::perms(0600)) << name;
    }
  }
}

TEST_F(SqlServiceTest, NamesThatAreNotLoadedOrNotSqliteFailWithTheirTexts) {
  EXPECT_EQ(failure(sql.execute("sqlite:other.db", "SELECT 1", Json::array())),
            "database sqlite:other.db not loaded");
  try {
    runUntilComplete(sql.select("sqlite:other.db", "SELECT 1", Json::array()));
    ADD_FAILURE();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "database sqlite:other.db not loaded");
  }
  try {
    runUntilComplete(sql.load("postgres:korvi"));
    ADD_FAILURE();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "invalid connection url: postgres:korvi");
  }
}

TEST_F(SqlServiceTest, SqliteErrorTextsPassThrough) {
  loaded(sql);
  EXPECT_EQ(failure(sql.execute(kDb, "SELEC 1", Json::array())), "near \"SELEC\": syntax error");
  exec(sql, "CREATE TABLE t (a TEXT NOT NULL)");
  // JSON null binds as SQL NULL, which is what trips the column's constraint.
  EXPECT_EQ(failure(sql.execute(kDb, "INSERT INTO t VALUES ($1)", Json::array({nullptr}))),
            "NOT NULL constraint failed: t.a");
}

// One row goes through five column types. The number 3 is bound as 3.0: the TEXT column turns it
// into "3.0", while the INTEGER column turns it back into the integer 3.
TEST_F(SqlServiceTest, ValuesBindAndReadByTheirStorageClass) {
  loaded(sql);
  exec(sql, "CREATE TABLE v (t TEXT, i INTEGER, r REAL, n, b BLOB)");
  auto result = exec(sql, "INSERT INTO v VALUES ($1, $2, $3, $4, X'00FF10')",
                     Json::array({3, 3, 2.5, nullptr}));
  EXPECT_EQ(result.rowsAffected, 1);
  EXPECT_EQ(result.lastInsertId, 1);
  exec(sql, "INSERT INTO v (t, i) VALUES ($1, $2)", Json::array({true, Json{{"k", 1}}}));
  auto rows = select(sql, "SELECT * FROM v ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2u);
  // Every number binds as REAL, so the column's affinity decides what is stored.
  EXPECT_EQ(rows[0]["t"], "3.0");
  EXPECT_TRUE(rows[0]["i"].is_number_integer());
  EXPECT_EQ(rows[0]["i"], 3);
  EXPECT_TRUE(rows[0]["r"].is_number_float());
  EXPECT_EQ(rows[0]["r"], 2.5);
  EXPECT_TRUE(rows[0]["n"].is_null());
  // A blob reads back as an array of byte values: X'00FF10' is 0x00, 0xFF, 0x10, hence 0, 255, 16.
  EXPECT_EQ(rows[0]["b"], base::SqlRow::array({0, 255, 16}));
  // Other JSON values bind as their JSON text.
  EXPECT_EQ(rows[1]["t"], "true");
  // INTEGER affinity converts only text that looks like a number, so this JSON text is stored
  // unchanged even in an integer column.
  EXPECT_EQ(rows[1]["i"], "{\"k\":1}");
  // Columns come back in the statement's order.
  std::vector<std::string> names;
  for (const auto& [name, value] : rows[0].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"t", "i", "r", "n", "b"}));
}

TEST_F(SqlServiceTest, ParametersBindByTheirNumberAndCachedStatementsRebind) {
  loaded(sql);
  // `$2` stands first in the text on purpose. SQLite treats `$2` as a name and numbers parameters
  // as it meets them, so binding the values simply by position would give "a" to `second`.
  auto rows = select(sql, "SELECT $2 AS second, $1 AS first", Json::array({"a", "b"}));
  EXPECT_EQ(rows[0]["second"], "b");
  EXPECT_EQ(rows[0]["first"], "a");
  // The same text again, with fewer values: nothing of the earlier binding is left.
  rows = select(sql, "SELECT $2 AS second, $1 AS first", Json::array({"c"}));
  EXPECT_TRUE(rows[0]["second"].is_null());
  EXPECT_EQ(rows[0]["first"], "c");
  // A value that has no JSON text fails the call, and leaves no binding behind either.
  EXPECT_ANY_THROW(
      select(sql, "SELECT $1 AS first, $2 AS second", Json::array({"gone", {{"k", "\xff"}}})));
  // The text is the same as in the failed call, so the same cached statement may serve it. "gone"
  // precedes the value that cannot be written as JSON (0xFF is not valid UTF-8) and would show up
  // here if it had stayed bound.
  rows = select(sql, "SELECT $1 AS first, $2 AS second", Json::array());
  EXPECT_TRUE(rows[0]["first"].is_null());
  EXPECT_TRUE(rows[0]["second"].is_null());
}

// The SELECT text never changes, so the cached statement is reused across both schema changes.
// Comparing the dumped row checks names, values and order together; a column list remembered from
// the first run would fail.
TEST_F(SqlServiceTest, ACachedSelectSeesColumnsAddedOrDroppedSince) {
  loaded(sql);
  exec(sql, "CREATE TABLE t (a TEXT)");
  exec(sql, "INSERT INTO t VALUES ('x')");
  EXPECT_EQ(select(sql, "SELECT * FROM t")[0].dump(), R"({"a":"x"})");
  exec(sql, "ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'y'");
  EXPECT_EQ(select(sql, "SELECT * FROM t")[0].dump(), R"({"a":"x","b":"y"})");
  exec(sql, "ALTER TABLE t DROP COLUMN a");
  EXPECT_EQ(select(sql, "SELECT * FROM t")[0].dump(), R"({"b":"y"})");
}

TEST_F(SqlServiceTest, WritesApplyInTheOrderTheyWereIssued) {
  loaded(sql);
  exec(sql, "CREATE TABLE log (n INTEGER)");
  // Issue every write before awaiting any; then await them in reverse.
  std::vector<base::Task<base::SqlExecResult>> writes;
  for (int n = 0; n < 200; ++n) {
    writes.push_back(sql.execute(kDb, "INSERT INTO log VALUES ($1)", Json::array({n})));
  }
  // If a write ran only when awaited, 199 would be stored first. Rowids grow with each insert into
  // this table, so ordering by them shows the order in which the writes were applied.
  for (auto it = writes.rbegin(); it != writes.rend(); ++it) runUntilComplete(std::move(*it));
  auto rows = select(sql, "SELECT n FROM log ORDER BY rowid");
  ASSERT_EQ(rows.size(), 200u);
  for (int n = 0; n < 200; ++n) EXPECT_EQ(rows[n]["n"], n);
}

TEST_F(SqlServiceTest, ATransactionStoresAllItsStatementsOrNone) {
  loaded(sql);
  exec(sql, "CREATE TABLE t (n INTEGER NOT NULL)");
  exec(sql, "CREATE TABLE parent (id TEXT PRIMARY KEY)");
  // A deferred key is not checked at the insert but at COMMIT, which lets a transaction fail after
  // all its statements have succeeded.
  exec(sql, "CREATE TABLE child (p TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  auto insert = [](Json n) {
    return base::SqlStatement{"INSERT INTO t VALUES ($1)", Json::array({std::move(n)})};
  };
  auto transaction = [&](std::vector<base::SqlStatement> statements) {
    return failure(sql.transaction(kDb, std::move(statements)));
  };
  // Reads through a reader connection, so it sees only what has been committed.
  auto stored = [&] {
    std::vector<int> out;
    for (const auto& row : select(sql, "SELECT n FROM t ORDER BY rowid")) out.push_back(row["n"]);
    return out;
  };

  EXPECT_EQ(transaction({insert(1), insert(2)}), "no error");
  // An empty list is valid and simply succeeds.
  EXPECT_EQ(transaction({}), "no error");
  // A statement that fails: the statements before it go too.
  EXPECT_EQ(transaction({insert(3), insert(nullptr), insert(4)}),
            "NOT NULL constraint failed: t.n");
  // A commit that fails (a deferred foreign key is checked then).
  EXPECT_EQ(transaction({insert(5), {"INSERT INTO child VALUES ('none')", Json::array()}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(transaction({insert(6), {"SELEC 1", Json::array()}}), "near \"SELEC\": syntax error");
  // The values 3, 4, 5 and 6 all belong to failed transactions, so only those of the first one
  // remain.
  EXPECT_EQ(stored(), (std::vector<int>{1, 2}));
  // The insert into `child` had succeeded by itself; the failed commit must take it back too.
  EXPECT_EQ(select(sql, "SELECT count(*) AS c FROM child")[0]["c"], 0);
  // Nothing of a failed transaction is left open on the writer: the next write commits, and
  // the readers see it.
  exec(sql, "INSERT INTO t VALUES (7)");
  EXPECT_EQ(stored(), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(failure(sql.transaction("sqlite:other.db", {insert(8)})),
            "database sqlite:other.db not loaded");
}

TEST_F(SqlServiceTest, TransactionsApplyInTheOrderIssuedAmongSingleWrites) {
  loaded(sql);
  exec(sql, "CREATE TABLE log (n INTEGER)");
  auto insert = [](int n) {
    return base::SqlStatement{"INSERT INTO log VALUES ($1)", Json::array({n})};
  };
  // Issued before any is awaited, then awaited in reverse.
  std::vector<base::Task<void>> transactions;
  std::vector<base::Task<base::SqlExecResult>> singles;
  // Each round issues one single write and one transaction of two: 0 alone, then 1 and 2 together,
  // then 3 alone, and so on. Twenty rounds give 60 rows, which come out in sequence only if both
  // kinds of write share one queue.
  for (int n = 0; n < 60; n += 3) {
    singles.push_back(sql.execute(kDb, "INSERT INTO log VALUES ($1)", Json::array({n})));
    transactions.push_back(sql.transaction(kDb, {insert(n + 1), insert(n + 2)}));
  }
  for (auto it = transactions.rbegin(); it != transactions.rend(); ++it) {
    runUntilComplete(std::move(*it));
  }
  for (auto it = singles.rbegin(); it != singles.rend(); ++it) runUntilComplete(std::move(*it));
  auto rows = select(sql, "SELECT n FROM log ORDER BY rowid");
  ASSERT_EQ(rows.size(), 60u);
  for (int n = 0; n < 60; ++n) EXPECT_EQ(rows[n]["n"], n);
}

// Two services in one process stand for two running programs: each has its own writer connection,
// so only SQLite's file lock orders their writes.
TEST_F(SqlServiceTest, ASecondCopySharesTheFile) {
  SqlService other;
  loaded(sql);
  loaded(other);
  exec(sql, "CREATE TABLE shared (who TEXT)");
  // Both copies write at the same time, alone and in transactions; the busy time-out lets
  // each wait for the other.
  std::vector<base::Task<base::SqlExecResult>> writes;
  std::vector<base::Task<void>> transactions;
  const base::SqlStatement insertB{"INSERT INTO shared VALUES ('b')", Json::array()};
  for (int n = 0; n < 50; ++n) {
    writes.push_back(sql.execute(kDb, "INSERT INTO shared VALUES ('a')", Json::array()));
    transactions.push_back(other.transaction(kDb, {insertB, insertB}));
  }
  for (auto& write : writes) runUntilComplete(std::move(write));
  for (auto& transaction : transactions) runUntilComplete(std::move(transaction));
  // 50 single inserts plus 50 transactions of two inserts make 150; a write given up on a busy
  // lock would have thrown above.
  EXPECT_EQ(select(other, "SELECT count(*) AS c FROM shared")[0]["c"], 150);
}

// The closing brace destroys the service while inserts may still be queued. The table's creation
// is awaited first; the inserts are not, and a fresh service must then count all 20.
TEST_F(SqlServiceTest, DestroyingTheServiceKeepsQueuedWrites) {
  {
    SqlService first;
    loaded(first);
    exec(first, "CREATE TABLE kept (n INTEGER)");
    for (int n = 0; n < 20; ++n) {
      // Issued and dropped unawaited, as fire-and-forget writes are.
      (void)first.execute(kDb, "INSERT INTO kept VALUES ($1)", Json::array({n}));
    }
  }
  loaded(sql);
  EXPECT_EQ(select(sql, "SELECT count(*) AS c FROM kept")[0]["c"], 20);
}

TEST_F(SqlServiceTest, AFileThatIsNotADatabaseFailsTheLoad) {
  std::filesystem::create_directories(appDir());
  // These bytes lack the header every SQLite file starts with, so SQLite refuses the file.
  std::ofstream(appDir() / "korvi.db") << std::string(4096, 'x');
  try {
    runUntilComplete(sql.load(kDb));
    ADD_FAILURE();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "file is not a database");
  }
  // A failed load must not register the name: later calls are answered as if it had never been
  // loaded.
  EXPECT_EQ(failure(sql.execute(kDb, "SELECT 1", Json::array())),
            "database sqlite:korvi.db not loaded");
}

TEST_F(SqlServiceTest, ADirectoryThatCannotBeCreatedFailsWithTheFileSystemText) {
  std::ofstream(root_ / "plain-file") << "x";
  // The configuration root now is a regular file, so creating a directory below it fails. The
  // service already exists at this point, and picks up the new value at the load.
  setenv("XDG_CONFIG_HOME", (root_ / "plain-file").c_str(), 1);
  try {
    runUntilComplete(sql.load(kDb));
    ADD_FAILURE();
  } catch (const std::exception& error) {
    // Only the system's phrase is looked for, as the message may hold more, such as the path.
    EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace platform
