// The SQL service on SQLite: the implementation of base::Sql the program and the tests use.
//
// A connection name "sqlite:{file}" names {file} in the configuration directory (created,
// with the file, when missing; an absolute {file} is used as it stands). Each loaded file
// has:
// - one writer connection with its own single-thread queue: `execute` queues its statement,
//   and `transaction` its statements, at the moment it is called, so writes apply in exactly
//   the order they were issued. A transaction is BEGIN IMMEDIATE, the statements, COMMIT,
//   as one job of that queue; on a failure it is rolled back whole, so neither a failed
//   statement nor a killed process leaves part of it in the file;
// - reader connections (read-only) that `select` borrows on the shared worker pool, so
//   reads never wait behind a long write and may run side by side.
// Every connection enforces foreign keys, waits up to five seconds on a lock held by another
// copy of the program, and keeps its prepared statements by SQL text, so a statement text
// that repeats (the 40-row atom insert) is compiled once. The file runs in WAL mode with
// synchronous=NORMAL: a commit is not lost when the program dies, only the last commits
// may be lost on power failure.
//
// Failures surface, when the task is awaited, as std::runtime_error carrying SQLite's text
// ("FOREIGN KEY constraint failed", "file is not a database") or the file system's, or one
// of "database {name} not loaded", "invalid connection url: {name}".
//
// Thread: load, execute and select are called on the interface thread; the tasks resume
// there. The service must outlive its tasks; destroying it waits for queued writes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/sql.h"

namespace platform {

class SqliteFile;

class SqlService final : public base::Sql {
 public:
  SqlService();
  ~SqlService() override;
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  base::Task<std::string> load(std::string db) override;
  base::Task<base::SqlExecResult> execute(std::string db, std::string query,
                                          base::Json values) override;
  base::Task<void> transaction(std::string db, std::vector<base::SqlStatement> statements) override;
  base::Task<std::vector<base::SqlRow>> select(std::string db, std::string query,
                                               base::Json values) override;

 private:
  std::map<std::string, std::unique_ptr<SqliteFile>> files_;
};

}  // namespace platform
