// The store may use the platform layer below it.
#include "platform/paths.hpp"
