// One of the program's decoders run in this process, as the program runs it:
// inputStream reads a temporary file that holds a member's packed bytes (and
// whatever the test puts after them), outputStream writes another, each over
// a buffer of the size the test asks for. Small buffers drive the paths where
// a fetch or a string meets a buffer's end. The buffers are the helper's own
// and as large as a stream takes, so any size a test asks for fits.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace selfext::test {

// The largest buffer a stream takes.
const uint16_t largestStreamBuffer = 65535;

struct InProcessDecoded {
    std::vector<uint8_t> output;  // every byte written to outputStream
    uint16_t crc = 0;             // what the decoder returned
    int32_t remaining = 0;        // the decoder's count of packed bytes left at its end
    int32_t fetched = 0;          // bytes taken from the input file
};

// Opens inputStream for reading over dir/name, which is written with `file`
// first, through `buffer` (bufferSize bytes), or the helper's own buffer
// where none is given. The caller closes inputStream.handle.
void openInputStream(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& file,
                     uint16_t bufferSize, uint8_t* buffer = nullptr);

// Runs `decode` with inputStream over `file` and outputStream over a fresh
// file, both in `dir`; flushes and closes both and gives what came out. A
// test that reads through an `inputBuffer` of its own with an inaccessible
// page right behind it sees any load past the buffer's end.
InProcessDecoded decodeInProcess(const TempDir& dir, const std::vector<uint8_t>& file,
                                 const std::function<uint16_t()>& decode,
                                 uint16_t inputSize = largestStreamBuffer,
                                 uint16_t outputSize = largestStreamBuffer, uint8_t* inputBuffer = nullptr);

}  // namespace selfext::test
