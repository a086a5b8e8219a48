// The file panel's browsing commands: list, create a directory or an empty file, delete,
// rename, each over the session's shared SFTP client.
#include "app/sftp_commands.hpp"

#include "app/commands.hpp"
#include "session/session_manager.hpp"
#include "sftp/browse.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

// Parameters are taken by value so the coroutine frame owns them across each co_await. The client
// is looked up first; its error is returned unchanged, and no SFTP request is made.
Task<sftp::DirListing> sftp_list(AppState& state, std::string session_id, std::string path) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  // The client is a Result holding a shared_ptr, so it is dereferenced twice to reach the Client.
  co_return co_await sftp::list_directory(**client, std::move(path));
}

Task<void> sftp_mkdir(AppState& state, std::string session_id, std::string path) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return co_await sftp::make_directory(**client, std::move(path));
}

Task<void> sftp_touch(AppState& state, std::string session_id, std::string path) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return co_await sftp::touch(**client, std::move(path));
}

// The page's isDir flag is passed unchanged, and remove_path decides from it how to remove the
// path.
Task<void> sftp_remove(AppState& state, std::string session_id, std::string path, bool is_dir) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return co_await sftp::remove_path(**client, std::move(path), is_dir);
}

// Both paths are taken exactly as the page sent them and moved into rename_path.
Task<void> sftp_rename(AppState& state, std::string session_id, std::string from, std::string to) {
  auto client = co_await acquire_sftp(state, std::move(session_id));
  if (!client) co_return tl::unexpected(std::move(client.error()));
  co_return co_await sftp::rename_path(**client, std::move(from), std::move(to));
}

}  // namespace

// A session missing from the registry ends here with the registry's own error. Otherwise the
// entry's sftp() is awaited, and its result is handed back as is.
Task<std::shared_ptr<sftp::Client>> acquire_sftp(AppState& state, std::string session_id) {
  auto entry = state.sessions->find(session_id);
  if (!entry) co_return tl::unexpected(std::move(entry.error()));
  co_return co_await (*entry)->sftp();
}

// Each handler captures state by reference. The names given to arg (sessionId, path, isDir,
// fromPath, toPath) bind by position to the lambda's parameters, so reordering either list breaks
// the mapping.
void register_sftp_commands(bridge::CommandTable& table, AppState& state) {
  table.async("sftp_list", [&state](std::string session_id, std::string path) {
    return sftp_list(state, std::move(session_id), std::move(path));
  }, arg<std::string>("sessionId"), arg<std::string>("path"));

  table.async("sftp_mkdir", [&state](std::string session_id, std::string path) {
    return sftp_mkdir(state, std::move(session_id), std::move(path));
  }, arg<std::string>("sessionId"), arg<std::string>("path"));

  table.async("sftp_touch", [&state](std::string session_id, std::string path) {
    return sftp_touch(state, std::move(session_id), std::move(path));
  }, arg<std::string>("sessionId"), arg<std::string>("path"));

  table.async("sftp_remove", [&state](std::string session_id, std::string path, bool is_dir) {
    return sftp_remove(state, std::move(session_id), std::move(path), is_dir);
  }, arg<std::string>("sessionId"), arg<std::string>("path"), arg<bool>("isDir"));

  table.async("sftp_rename", [&state](std::string session_id, std::string from, std::string to) {
    return sftp_rename(state, std::move(session_id), std::move(from), std::move(to));
  }, arg<std::string>("sessionId"), arg<std::string>("fromPath"), arg<std::string>("toPath"));
}

}  // namespace vorpex::app
