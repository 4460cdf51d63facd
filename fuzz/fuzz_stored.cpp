// Fuzz target: the stored copy (methods 1 and 2), fed as a member's packed
// data behind a four-byte compressed size.
#include "driver/extract_member.h"
#include "fuzz/decoder_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return selfext::fuzz::runDecoderInput(data, size, methodStored);
}
