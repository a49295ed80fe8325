#pragma once

namespace service {

// The velmarin-decoder program: options, workers, HTTP server, signals. Returns the exit
// status: 0 after SIGINT/SIGTERM or the idle time, 1 when it cannot listen, 2 for a bad command
// line.
int RunDecoderProgram(int argc, char** argv);

}  // namespace service
