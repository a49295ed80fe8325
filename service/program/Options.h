#pragma once

#include "Limits.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// The velmarin-decoder command line, in the units it is written in.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  int threads = 1;  // set to the number of cores by ParseOptions
  std::size_t maxUploadMib = 20;
  std::int64_t maxMegapixels = 50;
  int readTimeoutMs = 30'000;
  int firstByteTimeoutMs = 5'000;
  int decodeTimeoutMs = 10'000;
  std::size_t workerMemoryMib = 2048;
  std::size_t workerResidentMib = 0;  // 0: half of workerMemoryMib
  std::size_t maxConnections = 1024;
  std::size_t maxBodyMemoryMib = 256;
  std::size_t maxQueuedUploads = 64;
  int maxQueueWaitMs = 5'000;
  int maxClientSharePercent = 50;
  std::vector<std::string> trustedProxies;  // canonical addresses
  int idleExitSeconds = 0;
  bool help = false;
  bool version = false;
  bool worker = false;
  // Hidden, for tests only; handed on to the workers with their settings.
  int testHoldDecodeMs = 0;
  bool testForbiddenCalls = false;

  DecodeLimits decodeLimits() const;
};

extern const char kUsage[];

// Nothing on success; else the complaint to print above the usage.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options);

}  // namespace service
