// Whole-file reads and writes over a session's SFTP client. Failures carry the client's
// text alone; callers put it into their own message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "sftp/client.hpp"

namespace vorpex::editor {

// OPEN for reading, every byte to the end (or until more than `limit` bytes arrived, so a
// file that grew past it is recognised without reading it all), CLOSE.
Task<Bytes> read_remote(std::shared_ptr<sftp::Client> client, std::string path, std::uint64_t limit = UINT64_MAX);

// Writes `data` through the open `handle` from offset 0 and waits for every WRITE.
Task<void> write_remote(std::shared_ptr<sftp::Client> client, std::string handle, ByteView data);

// The detail of a failed Result with its step's transfer message around it.
AppError transfer_step(std::string_view message, const AppError& cause);

}  // namespace vorpex::editor
