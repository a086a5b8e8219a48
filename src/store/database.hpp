// A thin RAII wrapper over one SQLite connection: prepared statements with numbered
// parameters, typed column reads, transactions. Every SQLite failure becomes a database
// error carrying SQLite's own text. Not thread-safe: callers hold `lock_db`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.hpp"
#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vorpex::store {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters are 1-based, as ?1, ?2, ... in the SQL text.
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, ByteView v);
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, nullptr);
  }

  // Runs one step: true when a row is ready, false when done. A failure (or an earlier
  // bind failure) is a database error.
  Result<bool> step();
  // Runs the statement to its end, for statements without rows.
  Status run();
  // Clears the bindings and rewinds, so a prepared statement can run again.
  void reset();

  std::int64_t int64(int col) const;
  std::string text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  Bytes blob(int col) const;
  bool is_null(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::optional<AppError> bind_error_;
};

// Cached statements that were not stepped to their end would keep a read snapshot open
// (and hold back WAL checkpoints) until their next use; rewind them when done.
struct Rewind {
  Statement* st;
  ~Rewind() { st->reset(); }
};

// Where the database stands: equal stamps mean no row was written in between, through this
// connection or (committed) through any other.
struct ChangeStamp {
  std::int64_t own_changes = 0;
  std::int64_t data_version = 0;
  bool operator==(const ChangeStamp&) const = default;
};

class Database {
 public:
  // Opens read-write, creating the file, with URI names and extended result codes, no
  // SQLite connection mutex, and a 5000 ms busy timeout.
  static Result<Database> open(const std::filesystem::path& path);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs a batch of statements without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // A statement kept in this connection's cache and reset for reuse; for hot queries.
  Result<Statement*> cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  Result<ChangeStamp> change_stamp();

  // Runs `body` inside BEGIN/COMMIT; any failure rolls back and is returned.
  template <class F>
  auto transaction(F&& body) -> decltype(body()) {
    if (auto s = exec("BEGIN"); !s) return tl::unexpected(s.error());
    auto r = body();
    if (!r) {
      (void)exec("ROLLBACK");
      return r;
    }
    if (auto s = exec("COMMIT"); !s) {
      (void)exec("ROLLBACK");
      return tl::unexpected(s.error());
    }
    return r;
  }

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db);
  struct Cache;
  sqlite3* db_;
  std::unique_ptr<Cache> cache_;
};

// The database error for the connection's last failure.
tl::unexpected<AppError> db_error(sqlite3* db);

}  // namespace vorpex::store
