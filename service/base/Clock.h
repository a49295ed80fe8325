#pragma once

#include <algorithm>
#include <chrono>

namespace service {

// The one clock of the service's deadlines: steady, so a change of the wall clock moves none.
using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, as poll() takes them: 0 once it has passed.
inline int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

}  // namespace service
