// recording_start and recording_stop: a session's recording is made beside the session,
// its file created on the blocking pool, and attached to the session's output.
#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/os_text.hpp"
#include "core/time.hpp"
#include "session/session_manager.hpp"
#include "store/hosts.hpp"
#include "store/recording_files.hpp"
#include "store/settings.hpp"

namespace vorpex::session {

namespace {

constexpr std::uint64_t kDefaultCapMb = 50;
constexpr std::uint64_t kMinCapMb = 1;
constexpr std::uint64_t kMaxCapMb = 1024;

// `record.maxSizeMb`: a whole number of MiB (a leading "+" allowed), clamped to 1…1024;
// missing, unreadable or anything else gives 50.
std::uint64_t cap_bytes(const Result<std::optional<std::string>>& setting) {
  std::uint64_t mb = kDefaultCapMb;
  if (setting && *setting) {
    std::string_view text = **setting;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
      mb = std::clamp(parsed, kMinCapMb, kMaxCapMb);
    }
  }
  return mb << 20;
}

struct RecordingFacts {
  std::string title;
  std::uint64_t max_bytes = kDefaultCapMb << 20;
};

// Blocking: the host's name for the title and the cap, under lock_db.
Result<RecordingFacts> recording_facts(Locked<store::Database>& db, std::int64_t host_id) {
  auto guard = db.lock();
  if (!guard) return tl::unexpected(guard.error());
  auto host = store::get_host(**guard, host_id);
  if (!host) return tl::unexpected(host.error());
  RecordingFacts facts;
  if (*host) facts.title = fmt::format("{} ({}@{}:{})", (*host)->alias, (*host)->username, (*host)->address, (*host)->port);
  facts.max_bytes = cap_bytes(store::get_setting(**guard, "record.maxSizeMb"));
  return facts;
}

}  // namespace

Task<std::string> SessionManager::start_recording(std::string session_id, std::filesystem::path folder,
                                                  EventSink emit) {
  // The event sink is a closure: it travels to the coroutine inside a shared record.
  return start_recording_request(
      std::make_shared<RecordingRequest>(RecordingRequest{std::move(session_id), std::move(folder), std::move(emit)}));
}

Task<std::string> SessionManager::start_recording_request(std::shared_ptr<RecordingRequest> request) {
  auto found = find(request->session_id);
  if (!found) co_return tl::unexpected(found.error());
  auto entry = *found;
  if (auto running = entry->recording()) co_return running->name();
  const std::int64_t host_id = entry->host_id();
  auto facts = co_await on_blocking(blocking_, [this, &host_id] { return recording_facts(db_, host_id); });
  if (!facts) co_return tl::unexpected(facts.error());

  const auto size = entry->size();
  Recording::Setup setup{request->folder / store::new_recording_name(),
                         asciicast::Header{size.columns, size.rows, now_unix(), facts->title}, facts->max_bytes,
                         blocking_, nullptr};
  // Plain locals for the closure: g++ 12 may let a closure made in a coroutine reach the
  // caller's parameters instead of the frame's.
  EventSink emit = request->emit;
  std::string session_id = request->session_id;
  std::string name = text::path_utf8(setup.file.filename());
  setup.on_end = [emit, session_id, name](RecordingEnd why) {
    if (!emit) return;
    emit("recording://stopped", json::object{{"sessionId", session_id},
                                             {"name", name},
                                             {"reason", why == RecordingEnd::limit ? "limit" : "failed"}});
  };
  auto recording = co_await on_blocking(blocking_, [&setup] { return Recording::create(std::move(setup)); });
  if (!recording) co_return tl::unexpected(recording.error());
  if (!entry->attach_recording(*recording)) co_return errors::not_found(fmt::format("会话 {} 不存在", request->session_id));
  log::info("vorpex::session", "会话 {} 开始录制 {}", request->session_id, (*recording)->name());
  co_return (*recording)->name();
}

Task<void> SessionManager::stop_recording(std::string session_id) {
  auto entry = find(session_id);
  if (!entry) co_return Status{};
  auto recording = (*entry)->stop_recording();
  if (recording) co_await recording->written();
  co_return Status{};
}

bool SessionManager::recording_active(std::string_view name) const {
  std::vector<std::shared_ptr<SessionEntry>> entries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    auto recording = entry->recording();
    if (recording && recording->name() == name) return true;
  }
  return false;
}

}  // namespace vorpex::session
