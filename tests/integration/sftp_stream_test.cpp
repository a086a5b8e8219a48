// The read-ahead and write-behind streams against the rig's sshd: files of awkward sizes
// make the round trip byte for byte with progress counted on the server's confirmation;
// a refused write fails with the server's text; a dropped stream leaves the client usable.
#include <random>

#include "sftp/stream.hpp"
#include "sftp_support.hpp"

namespace vorpex::sftp::test {
namespace {

// The fixed seed makes the content repeatable; each 32-bit draw is cut to its low byte.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

class SftpStreamTest : public SftpRigTest {
 protected:
  // Uploads `content` in 64 KiB chunks; returns the bytes the server confirmed.
  asio::awaitable<Result<std::uint64_t>> upload(std::string path, const Bytes& content) {
    // Truncate makes an existing file shrink to the new content instead of keeping a longer tail.
    auto handle = co_await client->open(path, open_flag::write | open_flag::create | open_flag::truncate);
    if (!handle) co_return tl::unexpected(handle.error());
    // Adds up every count the writer reports through its callback, so the total reflects what the
    // server confirmed.
    std::uint64_t confirmed = 0;
    Status written;
    {
      FileWriter writer(client, *handle, [&](std::uint64_t n) { confirmed += n; });
      // Stops at the first failed write; the last chunk may be short, and empty content makes no
      // write at all, only finish.
      for (std::size_t at = 0; at < content.size() && written; at += kChunkBytes) {
        written = co_await writer.write(ByteView(content).subspan(at, std::min<std::size_t>(kChunkBytes, content.size() - at)));
      }
      if (written) written = co_await writer.finish();
    }
    // Close runs even after a failed write, and a write error is reported in preference to a close
    // error.
    auto closed = co_await client->close(*handle);
    if (!written) co_return tl::unexpected(written.error());
    if (!closed) co_return tl::unexpected(closed.error());
    co_return confirmed;
  }

  asio::awaitable<Result<Bytes>> download(std::string path, bool size_known) {
    auto handle = co_await client->open(path, open_flag::read);
    if (!handle) co_return tl::unexpected(handle.error());
    std::optional<std::uint64_t> size;
    // With size_known false the reader gets no size and must find the end from the server's
    // replies alone.
    if (size_known) {
      auto attrs = co_await client->fstat(*handle);
      if (!attrs) co_return tl::unexpected(attrs.error());
      size = attrs->size;
    }
    Bytes got;
    Status read_all;
    {
      FileReader reader(client, *handle, size);
      for (;;) {
        auto chunk = co_await reader.next();
        if (!chunk) {
          read_all = tl::unexpected(chunk.error());
          break;
        }
        // An empty chunk ends the file; an error chunk is kept and ends the loop too.
        if (chunk->empty()) break;
        got.insert(got.end(), chunk->begin(), chunk->end());
      }
    }
    auto closed = co_await client->close(*handle);
    if (!read_all) co_return tl::unexpected(read_all.error());
    if (!closed) co_return tl::unexpected(closed.error());
    co_return got;
  }
};

TEST_F(SftpStreamTest, FilesMakeTheRoundTripByteForByte) {
  // Empty, one byte, one short of a chunk, exactly a chunk, and more than three times the bytes
  // kept in flight plus 17, so the last chunk is partial.
  const std::size_t sizes[] = {0, 1, kChunkBytes - 1, kChunkBytes, 3 * kStreamBytesInFlight + 17};
  // Each size gets its own seed and so different content.
  unsigned seed = 1;
  for (const auto size : sizes) {
    SCOPED_TRACE(size);
    const Bytes content = random_bytes(size, seed++);
    const auto path = (dir / ("file-" + std::to_string(size))).string();
    auto confirmed = io.run(upload(path, content));
    ASSERT_TRUE(confirmed) << confirmed.error().display();
    // The confirmed count must equal the size exactly: nothing counted twice or missed.
    EXPECT_EQ(*confirmed, size);
    EXPECT_TRUE(read_local(path) == std::string(content.begin(), content.end()));
    for (const bool size_known : {true, false}) {
      SCOPED_TRACE(size_known ? "size known" : "size unknown");
      auto back = io.run(download(path, size_known));
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_TRUE(*back == content);
    }
  }
}

TEST_F(SftpStreamTest, RefusedWritesFailWithTheServersText) {
  make_dir(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  // The directory forbids creating f, so open fails and upload returns that error without a step
  // name.
  EXPECT_EQ(outcome(io.run(upload((dir / "read-only" / "f").string(), Bytes(10, 1)))), "文件传输错误: Permission denied");
  // A handle opened for reading only refuses the writes themselves (OpenSSH words EBADF
  // as "No such file").
  make_file(dir / "plain", "abc");
  auto handle = io.run(client->open((dir / "plain").string(), open_flag::read));
  ASSERT_TRUE(handle);
  // Three chunks go to a handle opened for reading; the refusal may come back from write or from
  // finish, and either one is returned.
  auto refused = io.run([&]() -> asio::awaitable<Status> {
    FileWriter writer(client, *handle);
    const Bytes data(3 * kChunkBytes, 7);
    auto written = co_await writer.write(data);
    if (!written) co_return written;
    co_return co_await writer.finish();
  }());
  EXPECT_EQ(outcome(refused), "文件传输错误: No such file");
  // The refused writes leave the file's three bytes as they were.
  EXPECT_EQ(read_local(dir / "plain"), "abc");
}

TEST_F(SftpStreamTest, DroppedReaderLeavesTheClientUsable) {
  const fs::path big = dir / "big";
  make_file(big, "");
  // A 256 MiB file so the reader still has read-ahead requests outstanding when it is dropped
  // after its first chunk.
  fs::resize_file(big, std::uintmax_t{256} << 20);
  auto handle = io.run(client->open(big.string(), open_flag::read));
  ASSERT_TRUE(handle);
  auto first = io.run([&]() -> asio::awaitable<Result<Bytes>> {
    FileReader reader(client, *handle, std::uintmax_t{256} << 20);
    co_return co_await reader.next();
  }());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kChunkBytes);
  // Close and a listing together must finish within a second, so replies left over from the
  // dropped reader do not stall the client.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(io.run(client->close(*handle))), "ok");
  auto listing = io.run(client->read_directory(dir.string()));
  EXPECT_TRUE(listing);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace vorpex::sftp::test
