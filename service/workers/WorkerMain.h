#pragma once

#include "Decode.h"
#include "Limits.h"

namespace service {

// The search limits a worker applies for the service's limits.
PictureLimits PictureLimitsOf(const DecodeLimits& limits);

// The worker side, for a program started with kWorkerFlag: reads its settings frame,
// confines itself, then reads request frames on standard input until it ends. Returns only
// when it cannot start; otherwise it ends the process itself.
int RunDecoderWorker(int argc, char** argv);

}  // namespace service
