#include "ReaderProgram.h"
#include "WorkerMain.h"
#include "WorkerProcess.h"

#include <cstring>

int main(int argc, char** argv) {
  // The decoder workers are this program started again with the worker flag.
  if (argc > 1 && std::strcmp(argv[1], service::kWorkerFlag) == 0)
    return service::RunDecoderWorker(argc, argv);
  return reader::RunReaderProgram(argc, argv);
}
