// Test support for code that reaches the database: a private configuration directory, the
// real SQL service on a korvi.db inside it, and a recorder of the statements that reach it.
// One fixture per test; tests run as separate processes, so the environment change is safe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/sql.h"
#include "base/temp_dir.h"
#include "platform/sql_service.h"
#include "store/database.h"

namespace store {

// A fresh directory named by XDG_CONFIG_HOME for the fixture's lifetime, then removed.
class TempConfigDir {
 public:
  TempConfigDir();
  ~TempConfigDir();
  TempConfigDir(const TempConfigDir&) = delete;
  TempConfigDir& operator=(const TempConfigDir&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  // Where the SQL service puts korvi.db.
  std::filesystem::path databaseFile() const;

 private:
  base::TempDir root_{"korvi-db"};
  std::optional<std::string> previous_;
};

// Passes every call on to the real service and keeps the text and values of each statement
// it executes, alone or in a transaction.
class RecordingSql final : public base::Sql {
 public:
  using Statement = base::SqlStatement;

  explicit RecordingSql(base::Sql& inner) : inner_(inner) {}

  base::Task<std::string> load(std::string db) override;
  base::Task<base::SqlExecResult> execute(std::string db, std::string query,
                                          base::Json values) override;
  base::Task<void> transaction(std::string db, std::vector<Statement> statements) override;
  base::Task<std::vector<base::SqlRow>> select(std::string db, std::string query,
                                               base::Json values) override;

  // Every statement, in the order issued; and the statements of each transaction.
  std::vector<Statement> executed;
  std::vector<std::vector<Statement>> transactions;
  void forget() {
    executed.clear();
    transactions.clear();
  }
  int loads = 0;

 private:
  base::Sql& inner_;
};

class DatabaseFixture : public ::testing::Test {
 protected:
  template <typename T>
  T run(base::Task<T> task) {
    return base::runUntilComplete(std::move(task));
  }
  // Opens the database and forgets the set-up's statements.
  void open();
  // Rows of a query run on the service directly.
  std::vector<base::SqlRow> rows(const std::string& query);
  void exec(const std::string& query);

  TempConfigDir dir;
  platform::SqlService service;
  RecordingSql sql{service};
  Database db{sql};
};

}  // namespace store
