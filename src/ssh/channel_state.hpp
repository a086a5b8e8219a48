// The strand-side half of a Channel: the libssh channel, its callbacks and the bounded
// queue of what the server sent. Internal to the SSH engine.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "core/wakeup.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection_core.hpp"

namespace vorpex::ssh::detail {

// Lives on the session's strand; held by the Channel handle and by the coroutines of its
// operations, so a late wake-up never touches freed memory.
struct ChannelState {
  explicit ChannelState(std::shared_ptr<ConnectionCore> core);
  ~ChannelState();
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  // Creates the libssh channel and registers the callbacks, before any open call: libssh
  // may fire them inside any of its calls. False when libssh cannot make a channel.
  bool create();
  // Takes over a channel the server opened and we accepted, registering the callbacks.
  void adopt(ssh_channel accepted);
  // Unregisters the callbacks, closes the channel if it is open and frees it.
  void release();
  void wake() { changed.notify(); }
  void install_callbacks();

  // Moves what libssh holds back into the queue once it fits, then lets the events that
  // waited behind that data follow.
  void refill();
  void pop_front();

  // Whether `len` more bytes may join the queue: an empty queue takes anything (libssh
  // never holds more than its window), else the queue stays within kChannelBufferBytes.
  bool fits(std::size_t len) const;
  // Queues the end of file, exit status and close that waited for held-back data.
  void release_deferred();

  // Callbacks, called by libssh on the strand.
  std::size_t take(const void* data, std::size_t len, bool is_stderr);
  void push_control(Channel::Event event);
  // OpenSSH reports the exit status as soon as the program ends, while output the window
  // held back may still follow; the status waits for end of file (or close), so that a
  // reader who stops at the exit status has seen every byte.
  void program_ended(Channel::Event event);
  void end_of_output(Channel::Event event);

  std::shared_ptr<ConnectionCore> core;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::deque<Channel::Event> queue;
  std::size_t queued_bytes = 0;
  // Bytes of the front Data already handed out by read().
  std::size_t front_offset = 0;
  // libssh still holds data of stdout [0] / stderr [1] that did not fit.
  std::array<bool, 2> held_back{false, false};
  // End of file, exit status and close that arrived while data was held back.
  std::vector<Channel::Event> deferred;
  std::vector<Channel::Event> exit_events;
  bool output_ended = false;
  std::optional<int> exit_status;
  Wakeup changed;
};

}  // namespace vorpex::ssh::detail
