#pragma once
#include <chrono>
#include <cstdint>

namespace veltrin {

// The current time in whole seconds since the Unix epoch.
inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace veltrin
