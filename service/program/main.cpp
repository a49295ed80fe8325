#include "DecoderProgram.h"

int main(int argc, char** argv) {
  return service::RunDecoderProgram(argc, argv);
}
