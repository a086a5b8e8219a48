// Page-wide accounting of unacknowledged channel data.
#include "bridge/page_window.hpp"

#include <algorithm>

namespace vorpex::bridge {

void PageWindow::sent(std::uint64_t channel, std::size_t payload) {
  // operator[] starts a new channel's count at zero.
  outstanding_[channel] += payload;
  in_flight_ += payload;
}

void PageWindow::acknowledged(std::uint64_t channel, std::uint64_t bytes) {
  auto it = outstanding_.find(channel);
  if (it == outstanding_.end()) return;
  // Clamped to what is outstanding: an acknowledgement of 500 against 300 releases 300, so neither
  // count underflows.
  const auto released = std::min(bytes, it->second);
  it->second -= released;
  in_flight_ -= released;
  // Erasing at zero keeps the map to channels that still owe data.
  if (it->second == 0) outstanding_.erase(it);
}

void PageWindow::closed(std::uint64_t channel) {
  auto it = outstanding_.find(channel);
  if (it == outstanding_.end()) return;
  // Everything the channel still owed leaves the page total at once.
  in_flight_ -= it->second;
  outstanding_.erase(it);
}

}  // namespace vorpex::bridge
