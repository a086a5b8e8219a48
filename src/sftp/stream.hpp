// Streaming a remote file through an open handle: read-ahead for downloads, write-behind
// for uploads. Callers move 64 KiB chunks one at a time; underneath, many READ or WRITE
// requests are in flight, so one transfer runs near the channel's speed.
//
// Ownership: each stream holds its client; dropping a stream abandons its requests in
// flight (their replies are dropped, queued ones are never sent). The handle stays open:
// the caller closes it.
//
// Threading: one caller at a time per stream, from any executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "sftp/client.hpp"

namespace vorpex::sftp {

// Bytes one stream keeps in flight. It bounds how much bulk data a browsing request can
// find ahead of it on the channel (a few milliseconds at channel speed) while leaving
// enough requests in flight to hide the server's round trip.
inline constexpr std::size_t kStreamBytesInFlight = 1 << 20;

namespace detail {
struct ReaderState;
struct WriterState;
}  // namespace detail

class FileReader {
 public:
  // Reads `handle` from `start`. `size` (from FSTAT, when known) lets the first chunks
  // fill the window at once; without it, or past it, requests ramp up from one.
  FileReader(std::shared_ptr<Client> client, std::string handle, std::optional<std::uint64_t> size = std::nullopt,
             std::uint64_t start = 0);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The file's next bytes in order, at most kChunkBytes; empty at end of file. After an
  // error every later call fails the same way.
  Task<Bytes> next();

 private:
  std::shared_ptr<detail::ReaderState> state_;
};

class FileWriter {
 public:
  // Called on the client's strand with the byte count of each WRITE the server confirmed.
  using Progress = std::function<void(std::uint64_t)>;

  // Writes `handle` from `start` on.
  FileWriter(std::shared_ptr<Client> client, std::string handle, Progress on_acknowledged = {},
             std::uint64_t start = 0);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues `chunk` after the bytes written so far and returns once no more than
  // kStreamBytesInFlight are unconfirmed. Fails with the first error the server reported
  // for any earlier WRITE; everything after it is abandoned.
  Task<void> write(ByteView chunk);
  // Waits until every WRITE is confirmed. Call it before closing the handle.
  Task<void> finish();

 private:
  std::shared_ptr<detail::WriterState> state_;
};

}  // namespace vorpex::sftp
