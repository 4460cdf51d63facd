// The shared body of the decoder targets; see decoder_target.h.
//
// Both stream buffers are exactly as large as the packed data (up to the
// program's largest buffer), so the data ends where the input buffer ends
// and a read past it touches the allocator's guard zone at once; small
// inputs also make the output stream spill often.
#include "fuzz/decoder_target.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "driver/decode_over_handles.h"
#include "format/archive_format.h"
#include "fuzz/harness.h"
#include "platform/platform.h"
#include "stream/program_streams.h"
#include "tools/pack/archive.h"
#include "tools/pack/memory_file.h"

namespace selfext::fuzz {
namespace {

struct DecoderRun {
    uint8_t method;
    uint32_t compressedSize;
    int inputFd;
    int outputFd;
    uint16_t crc;
};

void decodeOneMember(void* context) {
    DecoderRun& run = *static_cast<DecoderRun*>(context);
    run.crc = decodeOverHandles((int16_t)run.inputFd, (int16_t)run.outputFd, run.method, run.compressedSize);
}

[[noreturn]] void fault(const char* what) {
    fprintf(stderr, "decoder fault: %s\n", what);
    abort();
}

int memoryFileOrFault(const uint8_t* bytes, size_t size) {
    int fd = createMemoryFile("selfext-fuzz", bytes, size);
    if (fd < 0) fault("no in-memory file");
    return fd;
}

}  // namespace

int runDecoderInput(const uint8_t* data, size_t size, uint8_t method) {
    if (size < sizePrefixLength) return 0;
    const uint8_t* packed = data + sizePrefixLength;
    size_t packedLength = size - sizePrefixLength;

    resetProgramState(snugBufferSize(packedLength));
    bufferSize = snugBufferSize(packedLength);
    inputBuffer = platformAllocate(bufferSize);
    outputBuffer = platformAllocate(bufferSize);

    DecoderRun run = {};
    run.method = method;
    run.compressedSize = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                         (uint32_t)data[3] << 24;
    run.inputFd = memoryFileOrFault(packed, packedLength);
    run.outputFd = memoryFileOrFault(nullptr, 0);
    if (!runUntilExit(decodeOneMember, &run)) fault("the decoder ended the program");

    std::string written = fileContents(run.outputFd);
    if (crc16(reinterpret_cast<const uint8_t*>(written.data()), written.size()) != run.crc)
        fault("the CRC given back is not the CRC of the bytes written");
    if (method == methodStored || method == methodStoredOld) {
        size_t expected = run.compressedSize < packedLength ? run.compressedSize : packedLength;
        if (written.size() != expected || memcmp(written.data(), packed, expected) != 0)
            fault("the stored copy differs from the packed data");
    }
    return 0;
}

}  // namespace selfext::fuzz
