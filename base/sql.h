// The SQL service as the core sees it: named connections, one statement per call or several
// as one transaction, values bound to $1, $2, ... in order. platform/ implements it on
// SQLite; tests use the same implementation on a temporary file.
//
// Value conversion: null binds NULL, a string binds TEXT, every number binds as REAL, any
// other JSON value binds as its JSON text. Read values: NULL null, INTEGER an integer,
// REAL a number, TEXT a string, BLOB an array of byte values.
// Failures throw std::runtime_error carrying SQLite's (or the file system's) text.
// Called on the interface thread; the work itself runs on worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/task.h"

namespace base {

struct SqlExecResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

// One row: column name to value, in the statement's column order.
using SqlRow = OrderedJson;

struct SqlStatement {
  std::string query;
  Json values;
};

class Sql {
 public:
  virtual ~Sql() = default;
  // "sqlite:{file}" -> opens (creating when missing) the file in the configuration
  // directory; answers the name unchanged. Loading a loaded name answers at once.
  virtual Task<std::string> load(std::string db) = 0;
  virtual Task<SqlExecResult> execute(std::string db, std::string query, Json values) = 0;
  // Applies the statements in order as one transaction: all of them, or none when one
  // fails, which fails the call with that statement's text. Writes, execute's and these,
  // apply in the order they were called.
  virtual Task<void> transaction(std::string db, std::vector<SqlStatement> statements) = 0;
  virtual Task<std::vector<SqlRow>> select(std::string db, std::string query, Json values) = 0;
};

}  // namespace base
