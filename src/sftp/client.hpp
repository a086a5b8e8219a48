// Our SFTP version 3 client over one byte stream (an SSH channel with the `sftp`
// subsystem). Concurrent callers share it: every request carries an id, one coroutine reads
// and dispatches the replies, another sends the requests, browsing requests before bulk data.
//
// Ownership: held by std::shared_ptr (a session's SFTP slot, the commands using it, the
// file streams). Dropping the last holder stops the client and closes its channel; requests
// still waiting then fail.
//
// Threading: the members may be awaited from any executor; the client's state lives on the
// transport's strand, and a caller already running there saves a hop.
//
// Failures are transfer errors whose detail is the text alone: the server's status message
// (or the status code's standard text), a protocol error, the 10 s time-out, or the end of
// the channel. Callers put it into their own message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/strand.hpp"
#include "core/task.hpp"
#include "sftp/packet.hpp"
#include "sftp/transport.hpp"

namespace vorpex::sftp {

// The largest READ or WRITE we send. Transfers move 64 KiB chunks, and a request of this
// size keeps each reply within one of the server's channel packets' worth of latency;
// the server's limits may lower it.
inline constexpr std::uint32_t kChunkBytes = 64 * 1024;

struct ClientOptions {
  // How long a request may wait for its reply, counted from when it was sent.
  std::chrono::milliseconds request_timeout{10'000};
};

namespace detail {
struct Core;
}

class Client {
 public:
  // INIT, VERSION with the server's extensions, and, when the server offers
  // "limits@openssh.com" version 1, its limits, which the client then keeps to.
  static Task<std::shared_ptr<Client>> start(std::unique_ptr<Transport> transport, ClientOptions options = {});

  explicit Client(std::shared_ptr<detail::Core> core);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ServerVersion& server() const;
  // Whether the server's VERSION named `extension`.
  bool offers(std::string_view extension) const;
  const Limits& limits() const;
  // The request sizes in use: kChunkBytes, or less when the server's limits say so.
  std::uint32_t read_length() const;
  std::uint32_t write_length() const;

  // The canonical form of `path`; fails when the server names no file.
  Task<std::string> realpath(std::string path);
  Task<Attributes> stat(std::string path);
  Task<Attributes> lstat(std::string path);
  Task<Attributes> fstat(std::string handle);
  Task<std::string> open(std::string path, std::uint32_t flags, Attributes attrs = {});
  Task<void> close(std::string handle);
  // At most `length` bytes (capped at read_length()); nothing at end of file.
  Task<std::optional<Bytes>> read(std::string handle, std::uint64_t offset, std::uint32_t length);
  // One WRITE request per write_length() bytes, sent together.
  Task<void> write(std::string handle, std::uint64_t offset, Bytes data);
  Task<std::string> opendir(std::string path);
  // The next entries; nothing at end of the directory.
  Task<std::optional<std::vector<NameEntry>>> readdir(std::string handle);
  // OPENDIR, READDIR until end of the directory, CLOSE: every entry, "." and ".." included.
  // The handle is closed on a failed read too; a failed close is an error.
  Task<std::vector<NameEntry>> read_directory(std::string path);
  Task<void> mkdir(std::string path, Attributes attrs = {});
  Task<void> rmdir(std::string path);
  Task<void> remove(std::string path);
  // The protocol's own RENAME: servers refuse to replace an existing target.
  Task<void> rename(std::string from, std::string to);
  // The server's hash of the first `length` bytes of `path` by "check-file-name", with
  // `algorithm` only; fails when the server used another one or answered anything else.
  Task<Bytes> check_file(std::string path, std::string algorithm, std::uint64_t length);

  // Where the client's requests and streams run (its connection's strand): a coroutine that
  // moves many chunks runs here to save a hop per chunk.
  const Strand& strand() const;

  const std::shared_ptr<detail::Core>& core() const { return core_; }

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace vorpex::sftp
