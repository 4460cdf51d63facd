// The streams are set up exactly as the program's member walk leaves them
// for a decoder (a handle from the platform layer, then attachStream), so
// that what a decoder does at a buffer's end is what it does in the program.
#include "tests/support/in_process_decode.h"

#include "decode/decode_state.h"
#include "stream/program_streams.h"
#include "platform/platform.h"

#include <filesystem>

namespace selfext::test {

namespace {

uint8_t inputBytes[largestStreamBuffer];
uint8_t outputBytes[largestStreamBuffer];

}  // namespace

void openInputStream(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& file,
                     uint16_t bufferSize, uint8_t* buffer) {
    writeFileBytes(dir.file(name), file);
    attachStream(inputStream, platformOpenRead(dir.file(name).c_str()), buffer ? buffer : inputBytes, bufferSize);
}

InProcessDecoded decodeInProcess(const TempDir& dir, const std::vector<uint8_t>& file,
                                 const std::function<uint16_t()>& decode, uint16_t inputSize,
                                 uint16_t outputSize, uint8_t* inputBuffer) {
    openInputStream(dir, "in", file, inputSize, inputBuffer);
    std::filesystem::remove(dir.file("out"));  // platformCreate makes new files only
    attachStream(outputStream, platformCreate(dir.file("out").c_str()), outputBytes, outputSize);
    InProcessDecoded result;
    result.crc = decode();
    result.remaining = decodeState.remaining;
    result.fetched = stream::position(inputStream);
    stream::flush(outputStream);
    platformClose(outputStream.handle);
    platformClose(inputStream.handle);
    result.output = readFileBytes(dir.file("out"));
    return result;
}

}  // namespace selfext::test
