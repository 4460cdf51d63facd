// One decoder fed directly, as the extraction feeds it: the first four bytes
// of a fuzz input give the member's compressed size (little-endian), the
// rest is the packed data, which the input stream reads from an in-memory
// file. The decoded bytes go to a second in-memory file, so that the harness
// can check that the CRC the decoder gives back is the CRC of what it wrote.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace selfext::fuzz {

// Bytes in front of the packed data: the compressed size.
static const size_t sizePrefixLength = 4;

int runDecoderInput(const uint8_t* data, size_t size, uint8_t method);

}  // namespace selfext::fuzz
