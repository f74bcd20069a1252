#pragma once

#include <chrono>
#include <limits>

namespace velmora {

// Wall-clock seconds: the time-left estimate follows the user's clock.
inline double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Truncation toward zero, saturating where a double is beyond the integers.
inline long long truncate(double value) {
  if (!(value == value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<long long>::max();
  if (value <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

}  // namespace velmora
