// Wall-clock stamps for stored rows, and the test-only time scale.
#pragma once

#include <chrono>
#include <cstdint>

namespace vorpex {

// Whole seconds since 1970-01-01 UTC; 0 when the clock is set earlier than that.
std::int64_t now_unix();

// VORPEX_TIME_SCALE (default 1) divides the long waits of reconnection, keepalive and
// transfer pruning so that tests can run a whole schedule in seconds. Read once.
double time_scale();

template <class Rep, class Period>
std::chrono::steady_clock::duration scaled(std::chrono::duration<Rep, Period> d) {
  using namespace std::chrono;
  return duration_cast<steady_clock::duration>(duration<double, std::nano>(d) / time_scale());
}

}  // namespace vorpex
