// Streaming whole files in and out with the client's pipelined readers and writers.
#include "editor/remote_io.hpp"

#include <fmt/format.h>

#include "sftp/stream.hpp"

namespace vorpex::editor {
namespace {

Task<Bytes> read_handle(std::shared_ptr<sftp::Client> client, std::string handle, std::uint64_t limit) {
  // A failed FSTAT is tolerated: the reader then runs with no known size.
  auto attrs = co_await client->fstat(handle);
  std::optional<std::uint64_t> size;
  if (attrs && attrs->size) size = *attrs->size;
  sftp::FileReader reader(client, handle, size);
  Bytes out;
  // Reserves up to one byte past the limit, because that extra byte is what shows the limit was
  // passed.
  if (size) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, limit) + 1));
  // Reading stops at end of file (an empty chunk) or once more than `limit` bytes arrived; for
  // example, with limit 10 and 8-byte chunks it stops at 16 and returns those bytes for the caller
  // to reject.
  while (out.size() <= limit) {
    auto chunk = co_await reader.next();
    if (!chunk) co_return tl::unexpected(std::move(chunk.error()));
    if (chunk->empty()) break;
    out.insert(out.end(), chunk->begin(), chunk->end());
  }
  co_return out;
}

}  // namespace

Task<Bytes> read_remote(std::shared_ptr<sftp::Client> client, std::string path, std::uint64_t limit) {
  auto handle = co_await client->open(std::move(path), sftp::open_flag::read);
  if (!handle) co_return tl::unexpected(std::move(handle.error()));
  auto bytes = co_await read_handle(client, *handle, limit);
  // The handle is closed even after a failed read; a read error is reported before a close error.
  auto closed = co_await client->close(std::move(*handle));
  if (!bytes) co_return tl::unexpected(std::move(bytes.error()));
  if (!closed) co_return tl::unexpected(std::move(closed.error()));
  co_return std::move(*bytes);
}

Task<void> write_remote(std::shared_ptr<sftp::Client> client, std::string handle, ByteView data) {
  sftp::FileWriter writer(client, std::move(handle));
  // The last chunk may be shorter. Empty data writes nothing, but finish still runs.
  for (std::size_t offset = 0; offset < data.size(); offset += sftp::kChunkBytes) {
    auto written = co_await writer.write(data.subspan(offset, std::min<std::size_t>(sftp::kChunkBytes, data.size() - offset)));
    if (!written) co_return tl::unexpected(std::move(written.error()));
  }
  co_return co_await writer.finish();
}

AppError transfer_step(std::string_view message, const AppError& cause) {
  // `message` is a runtime format string whose one {} receives the cause's detail.
  return AppError{AppError::Kind::transfer, fmt::format(fmt::runtime(message), cause.detail)};
}

}  // namespace vorpex::editor
