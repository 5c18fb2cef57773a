/*
 * Gives a test its own configuration directory and records the SQL on its way to the real service.
 * The recorder stands between the Database and the service, so statements sent through the
 * Database are logged, while rows() and exec() go to the service itself and leave the log alone.
 */
#include "store/database_testing.h"

#include <cstdlib>

namespace store {

TempConfigDir::TempConfigDir() {
  // Copied into a string because getenv's pointer may not survive setenv. An unset variable leaves
  // previous_ empty, and the destructor then unsets it again.
  if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_ = previous;
  setenv("XDG_CONFIG_HOME", root().c_str(), 1);
}

TempConfigDir::~TempConfigDir() {
  if (previous_) {
    setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

std::filesystem::path TempConfigDir::databaseFile() const {
  return root() / "com.korvi.app" / "korvi.db";
}

base::Task<std::string> RecordingSql::load(std::string db) {
  // Counted at the call, not when the task is awaited, since this is no coroutine.
  ++loads;
  return inner_.load(std::move(db));
}

base::Task<base::SqlExecResult> RecordingSql::execute(std::string db, std::string query,
                                                      base::Json values) {
  executed.push_back({query, values});
  return inner_.execute(std::move(db), std::move(query), std::move(values));
}

base::Task<void> RecordingSql::transaction(std::string db, std::vector<Statement> statements) {
  // A transaction of three statements adds three entries here and one to transactions, even if it
  // then fails.
  executed.insert(executed.end(), statements.begin(), statements.end());
  transactions.push_back(statements);
  return inner_.transaction(std::move(db), std::move(statements));
}

base::Task<std::vector<base::SqlRow>> RecordingSql::select(std::string db, std::string query,
                                                           base::Json values) {
  return inner_.select(std::move(db), std::move(query), std::move(values));
}

void DatabaseFixture::open() {
  run(db.openDatabase());
  sql.forget();
}

std::vector<base::SqlRow> DatabaseFixture::rows(const std::string& query) {
  run(service.load(kConnectionName));
  return run(service.select(kConnectionName, query, base::Json::array()));
}

void DatabaseFixture::exec(const std::string& query) {
  run(service.load(kConnectionName));
  run(service.execute(kConnectionName, query, base::Json::array()));
}

}  // namespace store
