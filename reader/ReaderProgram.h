#pragma once

namespace reader {

// The velmarin-read program. Returns the exit status: 0 when some code was read, 1 when none
// was, 2 for a bad command line or when no input could be read at all.
int RunReaderProgram(int argc, char** argv);

}  // namespace reader
