// Run-length coding with the marker 0x90, the first packing stage of
// methods 8 and 10.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace selfext {

// b                 for a byte b other than 0x90
// 0x90 0x00         for a byte 0x90 (it never becomes the byte a run repeats)
// b 0x90 n          for a run of n (3 to 255) bytes b, b not 0x90
// Every run starts with its byte written plainly, so the coded data never
// depends on what an earlier member left behind in the decoder.
std::vector<uint8_t> encodeRuns(const std::vector<uint8_t>& data);
// The same for the `size` bytes at `in`.
std::vector<uint8_t> encodeRuns(const uint8_t* in, size_t size);
// The same into `out` from its start, giving the coded size. `out` grows
// where it is too small and never shrinks, so that a buffer used block
// after block is neither allocated nor cleared again.
size_t encodeRunsInto(const uint8_t* in, size_t size, std::vector<uint8_t>& out);

}  // namespace selfext
