// Fault injection for tests: a test arms a point so that a chosen operation (a store
// statement's step, a channel's open, write or read) fails, counted down in the manner of
// a stream that fails after so many operations. Only test builds can arm a point: Armed is
// defined there alone, and everywhere else fails() is always false.
#pragma once

#include <functional>
#include <string_view>

namespace vorpex::fault {

enum class Point {
  store_step,     // Statement::step, described by its SQL text
  channel_open,   // Connection::open, by the channel type ("session", "direct-tcpip")
  channel_write,  // Channel::write, by the bytes written
  channel_read,   // Channel::next and Channel::read, by nothing
};

// Whether the operation at `point`, described by `what`, is to fail now.
bool fails(Point point, std::string_view what);

// While it lives: of the operations at `point` for which `match` holds (all when it is
// empty), the first `pass` succeed and the next `times` fail; later ones succeed again.
// One arming per point at a time.
class Armed {
 public:
  Armed(Point point, int pass, std::function<bool(std::string_view)> match = {}, int times = 1);
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

  // How many operations it has failed so far.
  int failed() const;

 private:
  Point point_;
};

}  // namespace vorpex::fault
