// Fuzz target: method 9 (LZW of up to 13 bits), fed as a member's packed
// data behind a four-byte compressed size.
#include "driver/extract_member.h"
#include "fuzz/decoder_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return selfext::fuzz::runDecoderInput(data, size, methodLzw);
}
