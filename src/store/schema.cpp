// The schema script and the migration to layout version 3. The script only ever adds
// what is missing; the migration forgets the unreadable secrets of the earliest layout,
// adds the host columns that later layouts introduced, and the columns of later features.
#include "store/schema.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorpex::store {
namespace {

constexpr std::string_view kSchemaScript = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS groups (
    id          INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    parent_id   INTEGER REFERENCES groups(id) ON DELETE CASCADE,
    sort_order  INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS tags (
    id     INTEGER PRIMARY KEY,
    name   TEXT NOT NULL UNIQUE,
    color  TEXT NOT NULL DEFAULT '#378ADD'
);

CREATE TABLE IF NOT EXISTS hosts (
    id                 INTEGER PRIMARY KEY,
    alias              TEXT NOT NULL,
    address            TEXT NOT NULL,
    port               INTEGER NOT NULL DEFAULT 22,
    username           TEXT NOT NULL,
    auth_type          TEXT NOT NULL CHECK (auth_type IN ('password','key','agent')),
    group_id           INTEGER REFERENCES groups(id) ON DELETE SET NULL,
    note               TEXT NOT NULL DEFAULT '',
    password_id        INTEGER REFERENCES vault_secrets(id),
    key_id             INTEGER REFERENCES vault_secrets(id),
    key_path           TEXT,
    key_pass_id        INTEGER REFERENCES vault_secrets(id),
    sort_order         INTEGER NOT NULL DEFAULT 0,
    created_at         INTEGER NOT NULL,
    last_used_at       INTEGER,
    proxy_type         TEXT NOT NULL DEFAULT 'none',
    proxy_host         TEXT NOT NULL DEFAULT '',
    proxy_port         INTEGER NOT NULL DEFAULT 0,
    proxy_username     TEXT NOT NULL DEFAULT '',
    proxy_password_id  INTEGER REFERENCES vault_secrets(id),
    jump_host_id       INTEGER REFERENCES hosts(id) ON DELETE SET NULL,
    term               TEXT NOT NULL DEFAULT '',
    encoding           TEXT NOT NULL DEFAULT 'utf-8',
    startup_command    TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS host_tags (
    host_id  INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    tag_id   INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (host_id, tag_id)
);

CREATE TABLE IF NOT EXISTS vault_secrets (
    id          INTEGER PRIMARY KEY,
    kind        TEXT NOT NULL CHECK (kind IN ('password','key','passphrase')),
    ciphertext  BLOB NOT NULL,
    nonce       BLOB NOT NULL,
    label       TEXT NOT NULL DEFAULT '',
    created_at  INTEGER NOT NULL
);

-- 主密钥由系统密钥保护层（Windows DPAPI）加密后落盘。
-- protector 记录保护方式，便于将来扩展或迁移。
CREATE TABLE IF NOT EXISTS vault_key (
    id           INTEGER PRIMARY KEY CHECK (id = 1),
    protector    TEXT NOT NULL,
    wrapped_key  BLOB NOT NULL,
    created_at   INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS forwards (
    id           INTEGER PRIMARY KEY,
    host_id      INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    local_port   INTEGER NOT NULL,
    remote_host  TEXT NOT NULL,
    remote_port  INTEGER NOT NULL,
    auto_start   INTEGER NOT NULL DEFAULT 0,
    UNIQUE (host_id, local_port)
);

CREATE TABLE IF NOT EXISTS known_hosts (
    id           INTEGER PRIMARY KEY,
    host         TEXT NOT NULL,
    port         INTEGER NOT NULL,
    algo         TEXT NOT NULL,
    fingerprint  TEXT NOT NULL,
    added_at     INTEGER NOT NULL,
    UNIQUE (host, port, algo)
);

CREATE TABLE IF NOT EXISTS settings (
    key    TEXT PRIMARY KEY,
    value  TEXT NOT NULL
);

-- 命令历史：用户在终端里执行过的命令，按主机归档。
-- 不存密码输入等敏感内容，只记录命令文本本身。
CREATE TABLE IF NOT EXISTS command_history (
    id          INTEGER PRIMARY KEY,
    host_id     INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    command     TEXT NOT NULL,
    cwd         TEXT NOT NULL DEFAULT '',
    created_at  INTEGER NOT NULL
);

-- 远程文件编辑审计：只记录路径、提权方式与结果，绝不记录文件内容或密码
CREATE TABLE IF NOT EXISTS editor_audit (
    id             INTEGER PRIMARY KEY,
    host_id        INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    remote_path    TEXT NOT NULL,
    elevated_mode  TEXT NOT NULL,
    forced         INTEGER NOT NULL DEFAULT 0,
    result         TEXT NOT NULL,
    bytes          INTEGER NOT NULL DEFAULT 0,
    created_at     INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_editor_audit_host ON editor_audit(host_id, created_at DESC);

-- 常用命令片段：全局共享，不绑定主机
CREATE TABLE IF NOT EXISTS snippets (
    id          INTEGER PRIMARY KEY,
    name        TEXT NOT NULL DEFAULT '',
    command     TEXT NOT NULL,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    created_at  INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_hosts_alias ON hosts(alias);
CREATE INDEX IF NOT EXISTS idx_hosts_address ON hosts(address);
CREATE INDEX IF NOT EXISTS idx_hosts_group ON hosts(group_id);
CREATE INDEX IF NOT EXISTS idx_hosts_last_used ON hosts(last_used_at);
-- The host list's own order: without it every listing sorts the whole table.
CREATE INDEX IF NOT EXISTS idx_hosts_order ON hosts(sort_order, alias);
CREATE INDEX IF NOT EXISTS idx_host_tags_tag ON host_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_known_hosts ON known_hosts(host, port);
CREATE INDEX IF NOT EXISTS idx_cmd_hist_host ON command_history(host_id, id DESC);
)sql";

// The earliest layout kept its secrets under a key this version cannot read; the hosts
// survive, their references to those secrets do not.
constexpr std::array<std::string_view, 3> kEarliestVaultReset = {
    "UPDATE hosts SET password_id = NULL, key_id = NULL, key_pass_id = NULL",
    "DELETE FROM vault_secrets",
    "DROP TABLE IF EXISTS vault_meta",
};

struct AddedColumn {
  std::string_view table;
  std::string_view name;
  std::string_view definition;
};

// In the order later layouts introduced them.
constexpr std::array<AddedColumn, 9> kAddedHostColumns = {{
    {"hosts", "proxy_type", "proxy_type TEXT NOT NULL DEFAULT 'none'"},
    {"hosts", "proxy_host", "proxy_host TEXT NOT NULL DEFAULT ''"},
    {"hosts", "proxy_port", "proxy_port INTEGER NOT NULL DEFAULT 0"},
    {"hosts", "proxy_username", "proxy_username TEXT NOT NULL DEFAULT ''"},
    {"hosts", "proxy_password_id", "proxy_password_id INTEGER REFERENCES vault_secrets(id)"},
    {"hosts", "jump_host_id", "jump_host_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL"},
    {"hosts", "term", "term TEXT NOT NULL DEFAULT ''"},
    {"hosts", "encoding", "encoding TEXT NOT NULL DEFAULT 'utf-8'"},
    {"hosts", "startup_command", "startup_command TEXT NOT NULL DEFAULT ''"},
}};

// Columns of features that came after layout 3. The version stays 3 (a later version would
// be set back to 3 by older builds), so they are added whenever they are missing, at any
// version: a database opened by an older build and then by this one still gets them, and
// one that has them is left alone.
constexpr std::array<AddedColumn, 1> kColumnsSinceLayout3 = {{
    {"forwards", "kind", "kind TEXT NOT NULL DEFAULT 'local'"},
}};

Result<std::int64_t> user_version(Database& db) {
  auto st = db.prepare("PRAGMA user_version");
  if (!st) return tl::unexpected(st.error());
  auto row = st->step();
  if (!row) return tl::unexpected(row.error());
  return *row ? st->int64(0) : 0;
}

Result<bool> has_column(Database& db, std::string_view table, std::string_view name) {
  auto st = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!st) return tl::unexpected(st.error());
  constexpr int kNameColumn = 1;  // cid, name, type, notnull, dflt_value, pk
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return false;
    if (st->text(kNameColumn) == name) return true;
  }
}

// The table names and definitions are this file's constants, never outside text.
template <std::size_t N>
Status add_each_missing_column(Database& db, const std::array<AddedColumn, N>& columns) {
  for (const auto& column : columns) {
    // Read afresh each time: what counts is the table as the previous step left it.
    auto present = has_column(db, column.table, column.name);
    if (!present) return tl::unexpected(present.error());
    if (*present) continue;
    const auto sql = "ALTER TABLE " + std::string(column.table) + " ADD COLUMN " + std::string(column.definition);
    if (auto s = db.exec(sql); !s) return s;
  }
  return {};
}

// Under the write lock taken up front: two first starts on a new file would otherwise both
// find a column missing, and the second one's ADD would fail on the first one's column.
template <std::size_t N>
Status add_missing_columns(Database& db, const std::array<AddedColumn, N>& columns) {
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
  auto added = add_each_missing_column(db, columns);
  if (added) added = db.exec("COMMIT");
  if (!added) (void)db.exec("ROLLBACK");
  return added;
}

}  // namespace

Status open_and_migrate(Database& db) {
  if (auto s = db.exec(kSchemaScript); !s) return s;
  auto version = user_version(db);
  if (!version) return tl::unexpected(version.error());
  if (*version <= 0) {
    for (auto sql : kEarliestVaultReset)
      if (auto s = db.exec(sql); !s) return s;
  }
  if (*version < kSchemaVersion) {
    if (auto s = add_missing_columns(db, kAddedHostColumns); !s) return s;
  }
  if (auto s = add_missing_columns(db, kColumnsSinceLayout3); !s) return s;
  if (*version != kSchemaVersion) {
    static_assert(kSchemaVersion == 3, "the statement below spells the version out");
    if (auto s = db.exec("PRAGMA user_version=3"); !s) return s;
  }
  return {};
}

}  // namespace vorpex::store
