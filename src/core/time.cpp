// Wall-clock stamps and the test-only time scale.
#include "core/time.hpp"

#include <cstdlib>
#include <string>

namespace vorpex {

// Only whole seconds are kept, so two stamps taken within the same second compare equal.
std::int64_t now_unix() {
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, and it is clamped to 0 so stored stamps are
  // never negative.
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

double time_scale() {
  static const double scale = [] {
    const char* v = std::getenv("VORPEX_TIME_SCALE");
    if (v == nullptr || *v == '\0') return 1.0;
    try {
      // std::stod reads the leading number, so "0.5" gives 0.5 and "2x" gives 2. Text it cannot
      // read, zero and negative factors all fall back to 1.
      const double d = std::stod(v);
      return d > 0 ? d : 1.0;
    } catch (...) {
      return 1.0;
    }
  }();
  return scale;
}

}  // namespace vorpex
