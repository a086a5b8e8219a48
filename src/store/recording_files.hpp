// The recordings folder of the data directory: the session recordings (asciicast files)
// listed, read back for playing, copied out and deleted. Plain file work on the caller's
// thread. A name is only ever one this folder's own pattern allows, so no name the page
// sends can reach outside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorpex::store {

std::filesystem::path recordings_dir(const std::filesystem::path& data_dir);

// "YYYYMMDD-HHMMSS-xxxxxxxx.cast": the start in UTC and eight random hex digits.
std::string new_recording_name();
bool is_recording_name(std::string_view name);

// What the list shows of a recording, from its header and its last event.
struct RecordingFile {
  std::string name;
  std::string title;
  std::int64_t timestamp = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size = 0;  // bytes
  double duration = 0;     // seconds, the time of the last event
};
void tag_invoke(json::value_from_tag, json::value& out, const RecordingFile& file);

// Newest first. A folder that does not exist yet holds no recordings.
Result<std::vector<RecordingFile>> list_recordings(const std::filesystem::path& dir);

// A part of a recording's text that ends with a whole line, from byte `offset`;
// `next` is where the following part starts, `size` the file's size.
struct RecordingChunk {
  std::string text;
  std::uint64_t next = 0;
  std::uint64_t size = 0;
};
void tag_invoke(json::value_from_tag, json::value& out, const RecordingChunk& chunk);

// Not found: "录制 {} 不存在"; a file that is not made of lines: "录制文件 {} 已损坏".
Result<RecordingChunk> read_recording(const std::filesystem::path& dir, std::string_view name, std::uint64_t offset);

// Copies a recording to `target` through a temporary file beside it, so a failed copy
// never leaves half a file in place of one that was there. Failures: "录制 {} 不存在",
// "无法写入 {}: {}".
Status export_recording(const std::filesystem::path& dir, std::string_view name, const std::filesystem::path& target);

// A name that does not exist is no error.
Status delete_recording(const std::filesystem::path& dir, std::string_view name);

}  // namespace vorpex::store
