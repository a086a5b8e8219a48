// Command handlers of the session recordings: starting and stopping a session's recording,
// and the recordings folder's list, read-back for playing, export and deletion. File work
// runs on the transfer workers, never on an I/O thread.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/commands.hpp"
#include "core/blocking.hpp"
#include "session/session_manager.hpp"
#include "store/host_exchange.hpp"
#include "store/recording_files.hpp"
#include "transfer/transfers.hpp"

namespace vorpex::app {
namespace {

using bridge::arg;

Task<json::value> recording_start(AppState& state, bridge::Call call, std::string session_id) {
  auto name = co_await state.sessions->start_recording(std::move(session_id), store::recordings_dir(state.data_dir),
                                                       call.emit);
  if (!name) co_return tl::unexpected(name.error());
  co_return json::object{{"name", *name}};
}

Task<std::vector<store::RecordingFile>> list_recordings(AppState& state) {
  const auto dir = store::recordings_dir(state.data_dir);
  co_return co_await on_blocking(state.transfers->workers(), [&dir] { return store::list_recordings(dir); });
}

Task<store::RecordingChunk> read_recording(AppState& state, std::string name, std::uint64_t offset) {
  const auto dir = store::recordings_dir(state.data_dir);
  co_return co_await on_blocking(state.transfers->workers(),
                                 [&dir, &name, &offset] { return store::read_recording(dir, name, offset); });
}

// The path comes from the save dialog, or is typed in the page's own prompt ("~/…").
Task<void> export_recording(AppState& state, std::string name, std::string path) {
  const auto dir = store::recordings_dir(state.data_dir);
  auto target = store::resolve_export_path(path, store::ExchangeEnvironment::current());
  if (!target) co_return tl::unexpected(target.error());
  co_return co_await on_blocking(state.transfers->workers(),
                                 [&dir, &name, &target] { return store::export_recording(dir, name, *target); });
}

// A recording still being written is stopped first, in its tab, not deleted under it.
Task<void> delete_recording(AppState& state, std::string name) {
  if (state.sessions->recording_active(name)) co_return errors::parameter("录制进行中，请先停止录制");
  const auto dir = store::recordings_dir(state.data_dir);
  co_return co_await on_blocking(state.transfers->workers(),
                                 [&dir, &name] { return store::delete_recording(dir, name); });
}

}  // namespace

void register_recording_commands(bridge::CommandTable& table, AppState& state) {
  table.async("recording_start", [&state](const bridge::Call& call, std::string session_id) {
    return recording_start(state, call, std::move(session_id));
  }, arg<std::string>("sessionId"));

  table.async("recording_stop", [&state](std::string session_id) {
    return state.sessions->stop_recording(std::move(session_id));
  }, arg<std::string>("sessionId"));

  table.async("list_recordings", [&state] { return list_recordings(state); });

  table.async("read_recording", [&state](std::string name, std::int64_t offset) {
    return read_recording(state, std::move(name), static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)));
  }, arg<std::string>("name"), arg<std::int64_t>("offset"));

  table.async("export_recording", [&state](std::string name, std::string path) {
    return export_recording(state, std::move(name), std::move(path));
  }, arg<std::string>("name"), arg<std::string>("path"));

  table.async("delete_recording", [&state](std::string name) {
    return delete_recording(state, std::move(name));
  }, arg<std::string>("name"));
}

}  // namespace vorpex::app
