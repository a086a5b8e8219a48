// What a page has been sent of its channels' data and has not yet acknowledged, over all its
// channels. Each channel has its own window, but fifty busy terminals filled fifty windows,
// and the megabytes in the sockets' buffers were what a command's reply then waited behind.
// The page socket writes channel data only while this stays within its budget; replies and
// events are written regardless. Lives on the page socket's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace vorpex::bridge {

class PageWindow {
 public:
  // As much as one channel's window, so a single flood runs at full speed; a reply waits
  // behind at most this much.
  static constexpr std::size_t kBudget = 2 << 20;

  // Whether `payload` data bytes may be written now. One message larger than the budget
  // still goes once nothing is outstanding.
  bool allows(std::size_t payload) const { return in_flight_ == 0 || in_flight_ + payload <= kBudget; }

  void sent(std::uint64_t channel, std::size_t payload);
  // A page acknowledges no more than it was sent; the excess is ignored.
  void acknowledged(std::uint64_t channel, std::uint64_t bytes);
  // What a closed channel still owed will never be acknowledged.
  void closed(std::uint64_t channel);

 private:
  std::unordered_map<std::uint64_t, std::uint64_t> outstanding_;
  std::uint64_t in_flight_ = 0;
};

}  // namespace vorpex::bridge
