// One desktop instance per user and data directory. The first start listens on a
// socket only its user can reach; a later start hands over to it (the first shows its
// window) and ends. A socket left by a crashed instance is found dead and replaced.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

namespace vorpex::desktop {

class InstanceLock {
 public:
  InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Accepts hand-overs from later starts of the same user; `show` runs for each.
  void serve(boost::asio::any_io_executor io, std::function<void()> show);

 private:
  int fd_;
  std::string path_;  // empty for an abstract socket
};

struct Claim {
  std::optional<InstanceLock> lock;  // set when this process is the first
  bool handed_over = false;          // another instance runs and took over
};

// Becomes the instance for `data_dir`, or hands over to the one that already is. When
// neither works (no socket could be made) the claim is empty and the start goes on.
Claim claim_instance(const std::filesystem::path& data_dir);

}  // namespace vorpex::desktop
