#pragma once

#include "Limits.h"

#include <chrono>

namespace service {

// Everything a decoder worker is told, sent once as the first frame on its input.
struct WorkerSettings {
  DecodeLimits limits;
  // Tests only: a pause before each decode, so that a decode is slow for certain.
  std::chrono::milliseconds holdDecode{0};
  // Tests only: a picture whose bytes are kForbiddenCallPrefix and a call's name makes the
  // worker attempt that call, which its confinement forbids.
  bool forbiddenCalls = false;
};
inline constexpr char kForbiddenCallPrefix[] = "velmarin test: forbidden call ";

}  // namespace service
