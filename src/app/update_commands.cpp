// The update commands: look for a newer release, download and verify it with progress
// events, install it and restart. Their errors are {kind, message} objects. The network
// and file work runs on the updates' own workers.
#include "app/commands.hpp"
#include "core/blocking.hpp"
#include "desktop/desktop_shell.hpp"
#include "update/updater.hpp"

namespace vorpex::app {
namespace {

using update::UpdateResult;

// A new updater is built on every call from this build's update settings and version; it gets the
// `stopping` flag, so setting that flag at exit ends its running requests, and a failure to build
// is passed on as the command's error.
UpdateResult<update::Updater> make_updater(const Updates& u) {
  return update::Updater::build(u.product.updates, u.product.version, &u.stopping);
}

json::value update_info(const update::Release& r, const std::string& current, std::optional<std::uint64_t> size) {
  json::object info{{"version", r.version},
                    {"currentVersion", current},
                    {"notes", r.notes},
                    {"date", json_or_null(r.date)},
                    {"size", nullptr}};
  if (size) info["size"] = *size;
  return info;
}

// There are three outcomes: the check's error, JSON null when no newer release exists, or the
// release's info object with its size when the updater knows it.
UpdateResult<json::value> check_now(const Updates& u) {
  auto updater = make_updater(u);
  if (!updater) return tl::unexpected(updater.error());
  auto release = updater->check();
  if (!release) return tl::unexpected(release.error());
  if (!*release) return json::value(nullptr);
  return update_info(**release, u.product.version, updater->size_of(**release));
}

// `total` and `percent` stay null while unknown, so the page can show a byte count without a bar.
json::value progress_json(const update::Progress& p) {
  json::object out{{"downloaded", p.downloaded}, {"total", nullptr}, {"percent", nullptr}};
  if (p.total) out["total"] = *p.total;
  if (p.percent) out["percent"] = *p.percent;
  return out;
}

// This checks again instead of reusing an earlier check's result, so a release withdrawn in
// between gives the "uptodate" error rather than a download.
UpdateResult<json::value> download_now(Updates& u, const bridge::Call& call) {
  auto updater = make_updater(u);
  if (!updater) return tl::unexpected(updater.error());
  auto release = updater->check();
  if (!release) return tl::unexpected(release.error());
  if (!*release) return update::update_error("uptodate", "当前已是最新版本");
  // Progress events go to the page through the calling command while the download runs on a worker
  // thread.
  auto emit = [&call](const update::Progress& p) { call.emit("update://progress", progress_json(p)); };
  auto bytes = updater->download(**release, emit);
  if (!bytes) return tl::unexpected(bytes.error());
  // The release and its bytes wait in `pending` until `apply_update` takes them; a failed store
  // fails the command even though the download succeeded.
  auto stored = u.pending.store({std::move(**release), std::move(*bytes)});
  if (!stored) return tl::unexpected(stored.error());
  return json::value(nullptr);
}

// Installs what was downloaded; the restart itself waits until the application has shut
// down, so the new process finds the port and the instance socket free.
UpdateResult<json::value> apply_now(Updates& u) {
  auto downloaded = u.pending.take();
  if (!downloaded) return tl::unexpected(downloaded.error());
  auto program = update::install(downloaded->bytes);
  if (!program) return tl::unexpected(program.error());
  // Only the path is recorded here; the process starts it once everything has shut down.
  u.restart_into = *program;
  return json::value(nullptr);
}

// The lambda captures the local pointer by reference, and that pointer lives in the coroutine
// frame, which stays alive until `on_blocking` completes. The blocking check therefore runs on the
// updates' own workers, never on an I/O thread.
boost::asio::awaitable<UpdateResult<json::value>> check_update(Updates& updates) {
  Updates* u = &updates;
  co_return co_await on_blocking(u->workers.get_executor(), [&u] { return check_now(*u); });
}

boost::asio::awaitable<UpdateResult<json::value>> download_update(const bridge::Call& call, Updates& updates) {
  Updates* u = &updates;
  const bridge::Call* c = &call;
  // `download_now` uses the call from the worker thread to emit progress, so the call must stay
  // valid until the download ends.
  co_return co_await on_blocking(u->workers.get_executor(), [&u, &c] { return download_now(*u, *c); });
}

boost::asio::awaitable<UpdateResult<json::value>> apply_update(Updates& updates, desktop::DesktopShell& shell) {
  Updates* u = &updates;
  auto applied = co_await on_blocking(u->workers.get_executor(), [&u] { return apply_now(*u); });
  // The application is asked to exit with code 0 only after a successful install; a failed install
  // leaves it running and returns the error.
  if (applied) shell.request_exit(0);
  co_return applied;
}

}  // namespace

// The handlers keep a reference to this `Updates` object, so `state.updates` must not be replaced
// after registration.
void register_update_commands(bridge::CommandTable& table, AppState& state, desktop::DesktopShell& shell) {
  Updates& u = *state.updates;
  table.async("check_update", [&u]() { return check_update(u); });
  table.async("download_update", [&u](const bridge::Call& call) { return download_update(call, u); });
  table.async("apply_update", [&u, &shell]() { return apply_update(u, shell); });
}

}  // namespace vorpex::app
