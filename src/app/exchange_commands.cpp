// Command handlers of the exchange area: host import and export, terminal backgrounds.
// Files are read and written outside the database lock; only the store work takes it.
// A null path (this desktop shell has no file dialog to ask) counts as a blank one: import reads
// ~/.ssh/config, export answers "导出路径不能为空", the background commands answer as for "".
#include "app/commands.hpp"
#include "store/backgrounds.hpp"
#include "store/host_exchange.hpp"

namespace vorpex::app {

namespace {

using bridge::arg;
using Path = std::optional<std::string>;

void register_host_exchange(bridge::CommandTable& t, AppState& s) {
  t.sync("preview_host_import", [&s](Path path) -> Result<store::ImportPreview> {
    auto file = store::read_import_file(path, store::ExchangeEnvironment::current());
    if (!file) return tl::unexpected(file.error());
    return with_db(s, [&](store::Database& db) { return store::preview_import(db, std::move(*file)); });
  }, arg<Path>("path"));

  t.sync("import_hosts", [&s](Path path) -> Result<store::ImportCounts> {
    auto file = store::read_import_file(path, store::ExchangeEnvironment::current());
    if (!file) return tl::unexpected(file.error());
    return with_db(s, [&](store::Database& db) { return store::import_hosts(db, *file); });
  }, arg<Path>("path"));

  t.sync("export_hosts", [&s](Path path, std::string format) -> Result<std::int64_t> {
    auto target = store::resolve_export_path(path.value_or(""), store::ExchangeEnvironment::current());
    if (!target) return tl::unexpected(target.error());
    auto text = with_db(s, [&](store::Database& db) { return store::render_export(db, format); });
    if (!text) return tl::unexpected(text.error());
    if (auto written = store::write_export_file(*target, text->text); !written) return tl::unexpected(written.error());
    return text->hosts;
  }, arg<Path>("path"), arg<std::string>("format"));
}

void register_backgrounds(bridge::CommandTable& t, AppState& s) {
  t.sync("save_terminal_background", [&s](Path source) {
    return store::save_terminal_background(s.data_dir, source.value_or(""));
  }, arg<Path>("sourcePath"));

  t.sync("delete_terminal_background", [&s](Path path) {
    return store::delete_terminal_background(s.data_dir, path.value_or(""));
  }, arg<Path>("path"));

  t.sync("terminal_background_data_url", [](Path path) {
    return store::terminal_background_data_url(path.value_or(""));
  }, arg<Path>("path"));

  t.sync("terminal_background_exists", [](Path path) -> Result<bool> {
    return path && store::terminal_background_exists(*path);
  }, arg<Path>("path"));
}

}  // namespace

void register_exchange_commands(bridge::CommandTable& table, AppState& state) {
  register_host_exchange(table, state);
  register_backgrounds(table, state);
}

}  // namespace vorpex::app
