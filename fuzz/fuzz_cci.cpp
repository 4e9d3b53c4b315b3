// CCI images (each part's header and index, blocks) through the block layer and the disc
// reader.
#include "fuzz/fuzz_block_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_block_image(data, size, "game.1.cci", "game.2.cci");
}
