// The byte stream an SFTP client speaks over: in production an SSH channel running the
// `sftp` subsystem, in tests an in-memory pipe.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/bytes.hpp"
#include "core/strand.hpp"
#include "core/task.hpp"
#include "ssh/channel.hpp"

namespace vorpex::sftp {

// One receiver and one sender at a time; both run on strand().
class Transport {
 public:
  virtual ~Transport() = default;
  // Where the client keeps its state: for a channel, its connection's strand, so that the
  // client's reads and writes need no hop.
  virtual const Strand& strand() const = 0;
  // The next bytes from the server; empty once the stream has ended.
  virtual Task<Bytes> receive() = 0;
  // Sends all of `data`, waiting while the peer cannot take more.
  virtual Task<void> send(ByteView data) = 0;
};

// A session channel on which the `sftp` subsystem was granted. Standard error is dropped.
class ChannelTransport final : public Transport {
 public:
  explicit ChannelTransport(ssh::Channel channel);
  const Strand& strand() const override;
  Task<Bytes> receive() override;
  Task<void> send(ByteView data) override;

 private:
  ssh::Channel channel_;
};

}  // namespace vorpex::sftp
