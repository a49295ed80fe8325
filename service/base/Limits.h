#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace service {

// What one upload may cost, set once from the command line: the HTTP layer refuses larger
// files, the workers enforce the rest, and the replies name the limit a picture ran into.
// A new limit is one field here, read where it applies.
struct DecodeLimits {
  std::size_t maxUploadBytes = 20u << 20;
  std::int64_t maxPixels = 50'000'000;
  std::chrono::milliseconds decodeTimeout{10'000};
  std::size_t workerMemoryMib = 2048;  // address space of each worker
  // Resident memory a worker may keep after a request; one above it is replaced. Zero: half
  // of its address space, far above what a worker keeps after an ordinary picture.
  std::size_t workerResidentMib = 0;
};

inline std::size_t ResidentCeilingMib(const DecodeLimits& limits) {
  return limits.workerResidentMib > 0 ? limits.workerResidentMib : limits.workerMemoryMib / 2;
}

}  // namespace service
