#pragma once

#include <chrono>

namespace velmora {

// Wall-clock seconds: the time-left estimate follows the user's clock.
inline double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
