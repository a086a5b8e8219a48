// Command handlers of the remote editor: open, save (raw body), backups, restore and the
// audit list. The editor module does the work; these decode the arguments, find the
// session's client and connection, write the audit row and shape the results.
#include <openssl/crypto.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/commands.hpp"
#include "app/sftp_commands.hpp"
#include "bridge/raw_body.hpp"
#include "core/base64.hpp"
#include "core/strings.hpp"
#include "editor/audit.hpp"
#include "editor/backups.hpp"
#include "editor/elevated.hpp"
#include "editor/open.hpp"
#include "editor/save.hpp"
#include "session/session_manager.hpp"
#include "transfer/transfers.hpp"
#include "core/blocking.hpp"

namespace vorpex::bridge {

// Decodes the baseline object the view sends back. Size, mtime and sha256 must all be present, and
// a negative size is refused, so the cast to an unsigned size on return cannot wrap.
template <>
struct Decode<editor::Baseline> {
  static tl::expected<editor::Baseline, std::string> from(const json::value& v) {
    if (!v.is_object()) return tl::unexpected(std::string("expected object"));
    const auto& o = v.get_object();
    auto size = read_arg<std::int64_t>(o, "size");
    auto mtime = read_arg<std::int64_t>(o, "mtime");
    auto sha = read_arg<std::string>(o, "sha256");
    // When size reads but is negative, the message is "size: expected integer". When size fails to
    // read, the reader's own error follows the prefix instead. For example, {"size": -1} gives the
    // first message.
    if (!size || *size < 0) return tl::unexpected("size: " + (size ? std::string("expected integer") : size.error()));
    if (!mtime) return tl::unexpected("mtime: " + mtime.error());
    if (!sha) return tl::unexpected("sha256: " + sha.error());
    return editor::Baseline{static_cast<std::uint64_t>(*size), *mtime, std::move(*sha)};
  }
};

}  // namespace vorpex::bridge

namespace vorpex::app {
namespace {

using bridge::arg;

// This is the inverse of the Baseline decoder above, so a baseline returned by open or save can be
// sent back unchanged with the next save or restore.
json::value baseline_json(const editor::Baseline& b) {
  return json::object{{"size", b.size}, {"mtime", b.mtime}, {"sha256", b.sha256}};
}

template <class T>
json::value optional_json(const std::optional<T>& v) {
  // An empty optional becomes JSON null rather than an omitted key, so the keys built here are
  // present in every reply.
  return v ? json::value(*v) : json::value(nullptr);
}

// Shapes an opened file for the view. The path is forced to valid UTF-8 and the content travels as
// base64. Encoding is always reported as utf-8, and needsElevation simply mirrors readOnly.
json::value file_json(const editor::EditorFile& f) {
  return json::object{
      {"path", text::to_valid_utf8(f.path)},
      {"encoding", "utf-8"},
      {"eol", editor::eol_name(f.eol)},
      {"bom", f.bom},
      {"mixedEol", f.mixed_eol},
      {"language", f.language},
      {"readOnly", f.read_only},
      {"needsElevation", f.read_only},
      {"mode", f.mode},
      {"uid", optional_json(f.uid)},
      {"gid", optional_json(f.gid)},
      {"baseline", baseline_json(f.baseline)},
      {"softLimitMode", f.soft_limit_mode},
      {"contentBase64", base64::encode(f.content)},
      {"warning", optional_json(f.warning)},
  };
}

// A Saved outcome reports its new baseline, its optional backup path and its optional mode
// warning. Any other outcome is read as a Conflict, which carries the remote bytes in base64 and
// their baseline so the view can compare them with its own.
json::value outcome_json(const editor::SaveOutcome& outcome) {
  if (const auto* saved = std::get_if<editor::Saved>(&outcome)) {
    return json::object{{"status", "saved"},
                        {"baseline", baseline_json(saved->baseline)},
                        {"backupPath", optional_json(saved->backup_path)},
                        {"modeWarning", optional_json(saved->mode_warning)}};
  }
  const auto& conflict = std::get<editor::Conflict>(outcome);
  return json::object{{"status", "conflict"},
                      {"remoteBase64", base64::encode(conflict.remote)},
                      {"remoteBaseline", baseline_json(conflict.remote_baseline)}};
}

// The path rule is checked before an SFTP client is acquired, so a refused path costs no session
// work. Each failure is returned as its own error, unchanged.
Task<json::value> editor_open(AppState& state, std::string session_id, std::string path) {
  if (auto allowed = editor::check_open_path(path); !allowed) co_return tl::unexpected(std::move(allowed.error()));
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  auto file = co_await editor::open_remote_file(std::move(*client), std::move(path));
  if (!file) co_return tl::unexpected(std::move(file.error()));
  co_return file_json(*file);
}

// Only resolves the session's client. The backup listing and its errors come straight from the
// editor module.
Task<std::vector<std::string>> editor_list_backups(AppState& state, std::string session_id, std::string path) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return co_await editor::list_backups(std::move(*client), std::move(path));
}

// Restore's outcome is shaped by the same function as a save's, so the view handles saved and
// conflict replies from both the same way.
Task<json::value> editor_restore(AppState& state, std::string session_id, editor::RestoreRequest request) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  auto outcome = co_await editor::restore_backup(std::move(*client), std::move(request));
  if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
  co_return outcome_json(*outcome);
}

// Maps each audit row field to a camelCase key, with no conversion of values.
json::value audit_json(const editor::AuditEntry& e) {
  return json::object{{"id", e.id},         {"hostId", e.host_id},   {"remotePath", e.remote_path},
                      {"elevatedMode", e.elevated_mode}, {"forced", e.forced}, {"result", e.result},
                      {"bytes", e.bytes},   {"createdAt", e.created_at}};
}

// Runs synchronously under the database lock, and a failed lock returns its error. For example, a
// limit of -5 is clamped to 0 before the query, while an absent limit stays absent.
Result<json::value> editor_audit_list(AppState& state, std::optional<std::int64_t> host_id,
                                      std::optional<std::int64_t> limit) {
  auto db = state.db.lock();
  if (!db) return tl::unexpected(std::move(db.error()));
  // A negative limit would mean "no limit" to SQLite.
  if (limit && *limit < 0) limit = 0;
  auto rows = editor::list_audit(**db, host_id, limit);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  json::array out;
  for (const auto& e : *rows) out.push_back(audit_json(e));
  return out;
}

// Wraps an error in a coroutine, so the synchronous header failures of editor_save can be returned
// where the handler must give a Task.
Task<json::value> reject(AppError error) { co_return tl::unexpected(std::move(error)); }

// What one editor_save call carries once its header and body were read.
struct SaveRequest {
  std::string session_id;
  std::string path;
  editor::Baseline baseline;
  bool force = false;
  // Empty for a direct save. When set, it carries the sudo input if a password was given, and its
  // mode decides the audit row's elevatedMode.
  std::optional<editor::Elevation> elevation;
  // A copy of the call's raw body, taken only after its size was checked against
  // editor::kHardLimitBytes.
  std::string body;
};

// The password leaves the metadata as the bytes sudo reads, and the metadata's own copy
// is overwritten at once.
Result<std::optional<editor::Elevation>> take_elevation(json::object& meta) {
  // An absent or null elevation means a direct save and is not an error.
  auto* v = meta.if_contains("elevation");
  if (v == nullptr || v->is_null()) return std::optional<editor::Elevation>{};
  auto* mode = v->is_object() ? v->get_object().if_contains("mode") : nullptr;
  // Passwordless mode yields a default Elevation. Any other mode, a non-object value, or a
  // password that is not a string is a parameter error.
  if (mode != nullptr && *mode == "passwordless") return std::optional(editor::Elevation{});
  auto* password = mode != nullptr && *mode == "password" ? v->get_object().if_contains("password") : nullptr;
  if (password == nullptr || !password->is_string())
    return errors::parameter(bridge::invalid_args_text("editor_save", "elevation", "expected passwordless or password"));
  // text refers into meta itself, so cleansing it below overwrites the password inside the
  // caller's metadata object.
  auto& text = password->get_string();
  std::string line;
  line.reserve(text.size() + 1);  // one buffer: a reallocation would leave a copy behind
  line.append(text.data(), text.size());
  line += '\n';
  // The password plus a newline is copied into SecretBytes, then both the temporary line and the
  // JSON string are cleansed. For example, the password "abc" becomes four bytes: a, b, c and a
  // newline.
  editor::Elevation elevation{true, SecretBytes(as_bytes(line))};
  OPENSSL_cleanse(line.data(), line.size());
  OPENSSL_cleanse(text.data(), text.size());
  return std::optional(std::move(elevation));
}

// Reads one metadata field and turns a decode failure into a parameter error that names
// editor_save and the field.
template <class T>
Result<T> meta_field(const json::object& meta, std::string_view name) {
  auto v = bridge::read_arg<T>(meta, name);
  if (!v) return errors::parameter(bridge::invalid_args_text("editor_save", name, v.error()));
  return std::move(*v);
}

// The elevation is taken before any other field, so the password is wiped from the metadata even
// when a later field fails. sessionId, path, baseline and force follow, each stopping at its first
// error, and the body size is checked last.
Result<SaveRequest> read_save_request(const bridge::Call& call) {
  auto meta = bridge::read_meta(call.raw);
  if (!meta) return tl::unexpected(std::move(meta.error()));
  auto elevation = take_elevation(*meta);
  if (!elevation) return tl::unexpected(std::move(elevation.error()));
  auto session_id = meta_field<std::string>(*meta, "sessionId");
  if (!session_id) return tl::unexpected(std::move(session_id.error()));
  auto path = meta_field<std::string>(*meta, "path");
  if (!path) return tl::unexpected(std::move(path.error()));
  auto baseline = meta_field<editor::Baseline>(*meta, "baseline");
  if (!baseline) return tl::unexpected(std::move(baseline.error()));
  auto force = meta_field<bool>(*meta, "force");
  if (!force) return tl::unexpected(std::move(force.error()));
  // The editor never opens more than this, so a larger body cannot be one of its files.
  if (call.raw->body.size() > editor::kHardLimitBytes)
    return tl::unexpected(editor::hard_limit_error(*path, false));
  // The body is copied out of the raw call, not moved; the elevation is moved.
  return SaveRequest{std::move(*session_id), std::move(*path), std::move(*baseline), *force,
                     std::move(*elevation), call.raw->body};
}

// A direct save the server refused for lack of permission is an outcome the view answers
// with the elevation dialog, not a dead end.
Task<json::value> save_directly(std::shared_ptr<sftp::Client> client, SaveRequest& request) {
  // The file's current state is read first. If find_conflict, given the baseline and the force
  // flag, reports a conflict, the call replies with it before anything is written.
  auto current = co_await editor::read_current(client, request.path);
  if (!current) co_return tl::unexpected(std::move(current.error()));
  if (auto conflict = editor::find_conflict(*current, request.baseline, request.force))
    co_return outcome_json(editor::SaveOutcome(std::move(*conflict)));
  auto saved = co_await editor::save_direct(client, *current, as_bytes(request.body));
  if (saved) co_return outcome_json(editor::SaveOutcome(std::move(*saved)));
  // Only a permission refusal becomes the needsElevation reply, carrying the error's display text.
  // Every other failure stays an error.
  if (!editor::is_permission_refusal(saved.error())) co_return tl::unexpected(std::move(saved.error()));
  co_return json::value(json::object{{"status", "needsElevation"}, {"message", saved.error().display()}});
}

Task<editor::SaveOutcome> save_with_sudo(std::shared_ptr<session::SessionEntry> entry,
                                         std::shared_ptr<sftp::Client> client, SaveRequest& request) {
  // This is the same conflict test as the direct path, done before the connection is taken, so a
  // conflict returns before save_elevated runs.
  auto current = co_await editor::read_current(client, request.path);
  if (!current) co_return tl::unexpected(std::move(current.error()));
  if (auto conflict = editor::find_conflict(*current, request.baseline, request.force))
    co_return editor::SaveOutcome(std::move(*conflict));
  // The elevated save needs the session's connection as well as its SFTP client. If the connection
  // cannot be had, the call fails here.
  auto connection = entry->connection();
  if (!connection) co_return tl::unexpected(std::move(connection.error()));
  // The baseline and force are passed along again, together with the elevation and the body bytes.
  co_return co_await editor::save_elevated(std::move(*connection), std::move(client), *current, request.baseline,
                                           request.force, *request.elevation, as_bytes(request.body));
}

// One row per elevated attempt; a row that cannot be written does not change the reply.
Task<bool> record_audit(AppState& state, editor::AuditEntry entry) {
  // The entry is moved into a local of the coroutine frame, so the lambda's reference to it stays
  // valid while the insert runs on the transfer workers.
  const auto row = std::move(entry);
  co_return co_await on_blocking(state.transfers->workers(), [&state, &row] {
    auto db = state.db.lock();
    // Returns false when either the lock or the insert fails; editor_save ignores the result.
    return db && editor::insert_audit(**db, row).has_value();
  });
}

// Requires request.elevation to be set, because its mode is read. For example, an elevated save
// that ends in a Conflict gives result "conflict" and bytes 0; only "success" records the body
// size.
editor::AuditEntry audit_entry(std::int64_t host_id, const SaveRequest& request,
                               const Result<editor::SaveOutcome>& outcome) {
  editor::AuditEntry entry;
  entry.host_id = host_id;
  entry.remote_path = request.path;
  entry.elevated_mode = request.elevation->with_password ? "password" : "passwordless";
  entry.forced = request.force;
  entry.result = !outcome ? "failed" : std::holds_alternative<editor::Saved>(*outcome) ? "success" : "conflict";
  entry.bytes = entry.result == "success" ? static_cast<std::int64_t>(request.body.size()) : 0;
  return entry;
}

Task<json::value> editor_save(AppState& state, SaveRequest request) {
  // The session is looked up first to read its host id for the audit. The same entry later
  // supplies the connection for a sudo save.
  auto entry = state.sessions->find(request.session_id);
  if (!entry) co_return tl::unexpected(std::move(entry.error()));
  const auto host_id = (*entry)->host_id();
  auto client = co_await acquire_sftp(state, request.session_id);
  if (!client) co_return tl::unexpected(std::move(client.error()));
  // This rule runs after the client is acquired. A refused path is audited as "failed" only when
  // elevation was requested; direct saves never write an audit row.
  if (auto allowed = editor::check_save_path(request.path); !allowed) {
    if (request.elevation) {
      const Result<editor::SaveOutcome> failed = tl::unexpected(allowed.error());
      auto row = audit_entry(host_id, request, failed);
      co_await record_audit(state, std::move(row));
    }
    co_return tl::unexpected(std::move(allowed.error()));
  }
  // Without elevation, the reply may be saved, conflict or needsElevation.
  if (!request.elevation) co_return co_await save_directly(std::move(*client), request);
  // The password is wiped once sent; the audit needs only which mode it was.
  auto outcome = co_await save_with_sudo(std::move(*entry), std::move(*client), request);
  // The audit row is written whatever the outcome, before the error or the reply is returned.
  auto row = audit_entry(host_id, request, outcome);
  co_await record_audit(state, std::move(row));
  if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
  co_return outcome_json(*outcome);
}

}  // namespace

void register_editor_commands(bridge::CommandTable& table, AppState& state) {
  table.async("editor_open", [&state](std::string session_id, std::string path) {
    return editor_open(state, std::move(session_id), std::move(path));
  }, arg<std::string>("sessionId"), arg<std::string>("path"));

  // editor_save takes the raw call rather than decoded arguments, because its content is the raw
  // body behind a metadata header. A header or size failure goes back through reject without
  // touching the session.
  table.async("editor_save", [&state](const bridge::Call& call) -> Task<json::value> {
    auto request = read_save_request(call);
    if (!request) return reject(std::move(request.error()));
    return editor_save(state, std::move(*request));
  });

  table.async("editor_list_backups", [&state](std::string session_id, std::string path) {
    return editor_list_backups(state, std::move(session_id), std::move(path));
  }, arg<std::string>("sessionId"), arg<std::string>("path"));

  // Here the baseline is optional, unlike in editor_save, and it is passed into the restore
  // request as given.
  table.async("editor_restore",
              [&state](std::string session_id, std::string path, std::string backup,
                       std::optional<editor::Baseline> baseline, bool force) {
                return editor_restore(state, std::move(session_id),
                                      editor::RestoreRequest{std::move(path), std::move(backup), std::move(baseline), force});
              },
              arg<std::string>("sessionId"), arg<std::string>("path"), arg<std::string>("backupPath"),
              arg<std::optional<editor::Baseline>>("baseline"), arg<bool>("force"));

  // Registered as sync, since the audit list needs only the database and no session.
  table.sync("editor_audit_list", [&state](std::optional<std::int64_t> host_id, std::optional<std::int64_t> limit) {
    return editor_audit_list(state, host_id, limit);
  }, arg<std::optional<std::int64_t>>("hostId"), arg<std::optional<std::int64_t>>("limit"));
}

}  // namespace vorpex::app
