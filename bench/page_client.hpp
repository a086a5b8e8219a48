// The benchmarks' page is the rig's: one WebSocket to the bridge, calls, channels and
// acknowledged data frames (tests/rig/page_client.hpp).
#pragma once

#include "rig/page_client.hpp"

namespace vorpex::bench {

using rig::Page;

}  // namespace vorpex::bench
