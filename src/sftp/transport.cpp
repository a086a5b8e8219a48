// The SSH channel as an SFTP byte stream.
#include "sftp/transport.hpp"

#include <variant>

#include "ssh/connection.hpp"

namespace vorpex::sftp {

ChannelTransport::ChannelTransport(ssh::Channel channel) : channel_(std::move(channel)) {}

const Strand& ChannelTransport::strand() const { return channel_.connection()->strand(); }

// Loops past events that carry no usable bytes: standard error data, empty data and other event
// kinds. So it returns only non-empty bytes, an error, or empty at the end.
Task<Bytes> ChannelTransport::receive() {
  for (;;) {
    auto event = co_await channel_.next();
    if (!event) co_return tl::unexpected(event.error());
    if (auto* data = std::get_if<ssh::Channel::Data>(&*event)) {
      if (!data->is_stderr && !data->bytes.empty()) co_return std::move(data->bytes);
      continue;
    }
    if (std::holds_alternative<ssh::Channel::Eof>(*event) || std::holds_alternative<ssh::Channel::Closed>(*event)) {
      // Both EOF and close become the empty result that marks the end of the stream.
      co_return Bytes{};
    }
  }
}

Task<void> ChannelTransport::send(ByteView data) { return channel_.write(data); }

}  // namespace vorpex::sftp
