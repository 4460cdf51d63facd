// The decoding of one member outside the walk; see decode_over_handles.h.
#include "driver/decode_over_handles.h"

#include "driver/extract_member.h"
#include "stream/program_streams.h"

uint16_t decodeOverHandles(int16_t inputHandle, int16_t outputHandle, uint8_t method, uint32_t compressedSize) {
    attachStream(inputStream, inputHandle, inputBuffer, bufferSize);
    attachStream(outputStream, outputHandle, outputBuffer, bufferSize);
    uint16_t crc = decodeMember(method, compressedSize);
    stream::flush(outputStream);
    return crc;
}
