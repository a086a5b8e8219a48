// The fault points: armed by tests in test builds, inert in every other build.
#include "core/fault.hpp"

#ifdef VORPEX_FAULTS

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

namespace vorpex::fault {

namespace {

struct Arming {
  int pass = 0;
  int times = 0;
  int failed = 0;
  std::function<bool(std::string_view)> match;
};

constexpr std::size_t kPoints = 4;

// Lets every operation pass without the lock while no test has armed a point.
std::atomic<int> g_armings{0};
// A leaf lock: taken under the database lock and on connection strands, never the reverse.
std::mutex g_mutex;
std::array<std::optional<Arming>, kPoints> g_armed;

std::optional<Arming>& slot(Point point) { return g_armed[static_cast<std::size_t>(point)]; }

}  // namespace

bool fails(Point point, std::string_view what) {
  if (g_armings.load() == 0) return false;
  std::lock_guard lock(g_mutex);
  auto& armed = slot(point);
  if (!armed || armed->failed >= armed->times) return false;
  if (armed->match && !armed->match(what)) return false;
  if (armed->pass > 0) {
    --armed->pass;
    return false;
  }
  ++armed->failed;
  return true;
}

Armed::Armed(Point point, int pass, std::function<bool(std::string_view)> match, int times) : point_(point) {
  std::lock_guard lock(g_mutex);
  slot(point_) = Arming{pass, times, 0, std::move(match)};
  ++g_armings;
}

Armed::~Armed() {
  std::lock_guard lock(g_mutex);
  slot(point_).reset();
  --g_armings;
}

int Armed::failed() const {
  std::lock_guard lock(g_mutex);
  return slot(point_) ? slot(point_)->failed : 0;
}

}  // namespace vorpex::fault

#else

namespace vorpex::fault {

bool fails(Point, std::string_view) { return false; }

}  // namespace vorpex::fault

#endif
