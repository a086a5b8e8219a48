// SQLite connection and statement wrappers.
#include "store/database.hpp"

#include <unordered_map>

#include <sqlite3.h>

#include "core/fault.hpp"

namespace vorpex::store {

tl::unexpected<AppError> db_error(sqlite3* db) {
  return errors::database(db ? sqlite3_errmsg(db) : "内存不足");
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
std::optional<AppError> check_bind(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return std::nullopt;
  return db_error(db).value();
}
}  // namespace

Statement& Statement::bind(int index, std::int64_t v) {
  if (!bind_error_) bind_error_ = check_bind(db_, sqlite3_bind_int64(stmt_, index, v));
  return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
  if (!bind_error_)
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    bind_error_ = check_bind(db_, sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                                                      SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, ByteView v) {
  // A zero-length blob must still be a blob, not NULL: pass a valid pointer.
  static const std::uint8_t kEmpty = 0;
  const void* data = v.empty() ? &kEmpty : v.data();
  if (!bind_error_) bind_error_ = check_bind(db_, sqlite3_bind_blob64(stmt_, index, data, v.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  if (!bind_error_) bind_error_ = check_bind(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_) return tl::unexpected(*bind_error_);
  if (fault::fails(fault::Point::store_step, sqlite3_sql(stmt_))) return errors::database("injected fault");
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error(db_);
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return tl::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string();
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

Bytes Statement::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? Bytes(p, p + n) : Bytes();
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

struct Database::Cache {
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
};

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}
Database::Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}
Database::~Database() {
  cache_.reset();  // statements first, then the connection
  if (db_) sqlite3_close_v2(db_);
}

Result<Database> Database::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto err = db ? db_error(db) : errors::database(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Database(db);
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string detail = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return errors::database(std::move(detail));
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return db_error(db_);
  return Statement(db_, stmt);
}

Result<Statement*> Database::cached(std::string_view sql) {
  auto it = cache_->statements.find(std::string(sql));
  if (it == cache_->statements.end()) {
    auto st = prepare(sql);
    if (!st) return tl::unexpected(st.error());
    it = cache_->statements.emplace(std::string(sql), std::make_unique<Statement>(std::move(*st))).first;
  }
  it->second->reset();
  return it->second.get();
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

Result<ChangeStamp> Database::change_stamp() {
  // SQLite counts every row a statement of this connection wrote, rolled back or not, and
  // moves the data version when another connection commits.
  auto st = cached("PRAGMA data_version");
  if (!st) return tl::unexpected(st.error());
  Rewind rewind{*st};
  auto row = (*st)->step();
  if (!row) return tl::unexpected(row.error());
  return ChangeStamp{sqlite3_total_changes(db_), (*st)->int64(0)};
}

}  // namespace vorpex::store
