#include "platform/sql_service.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/app_info.h"
#include "base/runtime.h"
#include "base/unique_fd.h"

namespace platform {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// Enough for every statement text the database layer repeats; variable texts (a delete of an
// odd number of ids) must not grow the cache without bound.
constexpr std::size_t kCachedStatements = 64;

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A cached statement between two uses holds no bindings that point into a caller's values.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// "$7", "?7", ":7" or "@7" name the 7th value; any other parameter takes its own position.
std::size_t valuePosition(sqlite3_stmt* statement, int parameter) {
  const char* name = sqlite3_bind_parameter_name(statement, parameter);
  if (name != nullptr && name[0] != '\0' && name[1] != '\0') {
    std::string_view digits(name + 1);
    std::size_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size() && number > 0) {
      return number - 1;
    }
  }
  return static_cast<std::size_t>(parameter - 1);
}

struct Prepared {
  StatementPtr statement;
  std::vector<std::size_t> valueOf;  // parameter index - 1 -> position in `values`
};

class Connection {
 public:
  Connection(const std::filesystem::path& path, bool writer) {
    int flags = SQLITE_OPEN_NOMUTEX |
                (writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw std::runtime_error(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    run("PRAGMA foreign_keys = ON");
    if (writer) {
      run("PRAGMA journal_mode = WAL");
      run("PRAGMA synchronous = NORMAL");
    } else {
      // Reading touches the file for the first time here: a file that is not a database
      // fails now rather than on the first select.
      run("PRAGMA schema_version");
    }
  }

  base::SqlExecResult execute(const std::string& query, const base::Json& values) {
    sqlite3_stmt* statement = prepare(query, values);
    StatementUse use(statement);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail();
    return {sqlite3_changes64(db_.get()), sqlite3_last_insert_rowid(db_.get())};
  }

  // BEGIN IMMEDIATE takes the write lock before the first statement, so a second copy of the
  // program holding it makes the transaction wait (busy time-out) instead of failing midway.
  void transaction(const std::vector<base::SqlStatement>& statements) {
    run("BEGIN IMMEDIATE");
    try {
      for (const auto& statement : statements) execute(statement.query, statement.values);
      run("COMMIT");
    } catch (...) {
      // Some failures (a full disk, an I/O error) have rolled the transaction back already.
      if (sqlite3_get_autocommit(db_.get()) == 0) {
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      }
      throw;
    }
  }

  std::vector<base::SqlRow> select(const std::string& query, const base::Json& values) {
    sqlite3_stmt* statement = prepare(query, values);
    StatementUse use(statement);
    std::vector<base::SqlRow> rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      // Counted after the step: a cached "SELECT *" is compiled again by the step when the
      // table has changed since, and its columns with it.
      int columns = sqlite3_column_count(statement);
      base::SqlRow row = base::SqlRow::object();
      for (int column = 0; column < columns; ++column) {
        row[sqlite3_column_name(statement, column)] = readValue(statement, column);
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) fail();
    return rows;
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error(sqlite3_errmsg(db_.get())); }

  void run(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }

  sqlite3_stmt* prepare(const std::string& query, const base::Json& values) {
    if (!values.is_null() && !values.is_array()) {
      throw std::runtime_error("values must be a list");
    }
    auto found = cache_.find(query);
    if (found == cache_.end()) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db_.get(), query.data(), static_cast<int>(query.size()),
                             SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
        fail();
      }
      if (raw == nullptr) throw std::runtime_error("empty statement");
      Prepared prepared{StatementPtr(raw), {}};
      int parameters = sqlite3_bind_parameter_count(raw);
      for (int parameter = 1; parameter <= parameters; ++parameter) {
        prepared.valueOf.push_back(valuePosition(raw, parameter));
      }
      if (cache_.size() >= kCachedStatements) cache_.clear();
      found = cache_.emplace(query, std::move(prepared)).first;
    }
    try {
      bind(found->second, values);
    } catch (...) {
      // The values bound so far are the caller's, about to go: the next use must not see them.
      sqlite3_clear_bindings(found->second.statement.get());
      throw;
    }
    return found->second.statement.get();
  }

  // Unsupplied parameters stay NULL, as in SQLite itself.
  void bind(const Prepared& prepared, const base::Json& values) {
    sqlite3_stmt* statement = prepared.statement.get();
    for (std::size_t i = 0; i < prepared.valueOf.size(); ++i) {
      std::size_t position = prepared.valueOf[i];
      if (!values.is_array() || position >= values.size()) continue;
      const base::Json& value = values[position];
      int parameter = static_cast<int>(i + 1);
      int rc;
      if (value.is_null()) {
        rc = sqlite3_bind_null(statement, parameter);
      } else if (value.is_string()) {
        // The values outlive the statement's use, so SQLite need not copy the text.
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(statement, parameter, text.data(), text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
      } else if (value.is_number()) {
        rc = sqlite3_bind_double(statement, parameter, value.get<double>());
      } else {
        std::string text = value.dump();
        rc = sqlite3_bind_text64(statement, parameter, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) fail();
    }
  }

  static base::SqlRow readValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        return sqlite3_column_int64(statement, column);
      case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      }
      case SQLITE_BLOB: {
        const auto* bytes =
            static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        base::SqlRow list = base::SqlRow::array();
        for (std::size_t i = 0; i < size; ++i) list.push_back(bytes[i]);
        return list;
      }
      default:
        return nullptr;
    }
  }

  ConnectionPtr db_;
  std::unordered_map<std::string, Prepared> cache_;  // after db_: finalized before the close
};

// Idle reader connections of one file, shared with the select jobs in flight.
class Readers {
 public:
  explicit Readers(std::filesystem::path path) : path_(std::move(path)) {}

  std::vector<base::SqlRow> select(const std::string& query, const base::Json& values) {
    std::unique_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        connection = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!connection) connection = std::make_unique<Connection>(path_, false);
    auto rows = [&] {
      try {
        return connection->select(query, values);
      } catch (...) {
        giveBack(std::move(connection));
        throw;
      }
    }();
    giveBack(std::move(connection));
    return rows;
  }

 private:
  void giveBack(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

template <typename T>
base::Task<T> awaitOutcome(base::OneShot<T> done) {
  co_return co_await done;
}

template <typename T>
base::Task<T> failWith(std::string message) {
  throw std::runtime_error(std::move(message));
  co_return T();
}

// The database holds the user's sessions: owner-only. Created so before SQLite opens it
// (SQLite would create it 0644, less the umask), and tightened when found wider, with the
// journal files beside it; SQLite creates those with the database's own mode. A file that
// cannot be opened here is left for SQLite to report in its own words.
void keepOwnerOnly(const std::filesystem::path& path) {
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    auto file = path.string() + std::string(suffix);
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (suffix.empty() ? O_CREAT : 0);
    base::UniqueFd fd(::open(file.c_str(), flags, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      ::fchmod(fd.get(), info.st_mode & S_IRWXU);
    }
  }
}

std::shared_ptr<Connection> openWriter(const std::filesystem::path& path) {
  keepOwnerOnly(path);
  return std::make_shared<Connection>(path, true);
}

}  // namespace

// One loaded database file: its writer connection behind a one-thread queue, and its readers.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path)
      : writer_(openWriter(path)), readers_(std::make_shared<Readers>(path)) {}

  // Writes already queued are applied before the file is let go.
  ~SqliteFile() {
    std::promise<void> drained;
    writerQueue_.submit([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // Queues now, not when awaited: the queue order is the order of the calls.
  base::Task<base::SqlExecResult> execute(std::string query, base::Json values) {
    base::OneShot<base::SqlExecResult> done;
    writerQueue_.submit(
        [done, writer = writer_, query = std::move(query), values = std::move(values)]() mutable {
          try {
            done.setValue(writer->execute(query, values));
          } catch (...) {
            done.setError(std::current_exception());
          }
        });
    return awaitOutcome(std::move(done));
  }

  base::Task<void> transaction(std::vector<base::SqlStatement> statements) {
    base::OneShot<void> done;
    writerQueue_.submit([done, writer = writer_, statements = std::move(statements)]() mutable {
      try {
        writer->transaction(statements);
        done.setValue();
      } catch (...) {
        done.setError(std::current_exception());
      }
    });
    return awaitOutcome(std::move(done));
  }

  base::Task<std::vector<base::SqlRow>> select(std::string query, base::Json values) {
    return base::onWorker([readers = readers_, query = std::move(query),
                           values = std::move(values)] { return readers->select(query, values); });
  }

 private:
  std::shared_ptr<Connection> writer_;
  std::shared_ptr<Readers> readers_;
  base::WorkerPool writerQueue_{1};  // last: its thread stops before the connections go
};

SqlService::SqlService() = default;
SqlService::~SqlService() = default;

base::Task<std::string> SqlService::load(std::string db) {
  if (files_.contains(db)) co_return db;
  constexpr std::string_view kScheme = "sqlite:";
  if (!db.starts_with(kScheme)) throw std::runtime_error("invalid connection url: " + db);
  // Named before the co_await: GCC 12 destroys a closure (or any braced temporary) written
  // inside a co_await expression twice.
  auto open = [file = db.substr(kScheme.size())] {
    return std::make_unique<SqliteFile>(base::ensureConfigDir() / file);
  };
  auto opened = co_await base::onWorker(std::move(open));
  // A load of the same name that finished first wins; this one's connections just close.
  files_.try_emplace(db, std::move(opened));
  co_return db;
}

base::Task<base::SqlExecResult> SqlService::execute(std::string db, std::string query,
                                                    base::Json values) {
  auto found = files_.find(db);
  if (found == files_.end()) return failWith<base::SqlExecResult>("database " + db + " not loaded");
  return found->second->execute(std::move(query), std::move(values));
}

base::Task<void> SqlService::transaction(std::string db,
                                         std::vector<base::SqlStatement> statements) {
  auto found = files_.find(db);
  if (found == files_.end()) return failWith<void>("database " + db + " not loaded");
  return found->second->transaction(std::move(statements));
}

base::Task<std::vector<base::SqlRow>> SqlService::select(std::string db, std::string query,
                                                         base::Json values) {
  auto found = files_.find(db);
  if (found == files_.end()) {
    return failWith<std::vector<base::SqlRow>>("database " + db + " not loaded");
  }
  return found->second->select(std::move(query), std::move(values));
}

}  // namespace platform
