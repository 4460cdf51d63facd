// The shared decoding state and the stored copy of methods 1 and 2.
//
// The copy moves whole stretches from the input buffer to the output buffer
// and takes their CRC eight bytes a step; a byte goes through getByte and
// emitByte only where a buffer must be refilled or written back.
#include <string.h>

#include "decode/decode_state.h"

DecodeState decodeState;

void emitBytes(OutputCursor& cursor, const uint8_t* bytes, unsigned length) {
    settleCrc(cursor);
    for (unsigned i = 0; i < length; ++i) emitByte(bytes[i]);
    cursor.crcFrom = writePosition(outputStream);
}

uint16_t copyStored(uint32_t size) {
    decodeState.runningCrc = 0;
    uint32_t left = size;
    while (left != 0) {
        uint16_t stretch = inputStream.readLeft < outputStream.writeRoom ? inputStream.readLeft
                                                                        : outputStream.writeRoom;
        if (stretch == 0) {
            int16_t byte = getByte(inputStream);
            if (byte < 0) break;
            emitByte((uint8_t)byte);
            left--;
            continue;
        }
        if (stretch > left) stretch = (uint16_t)left;
        const uint8_t* from = inputStream.end - inputStream.readLeft;
        memcpy(writePosition(outputStream), from, stretch);
        decodeState.runningCrc = crcOfRange(decodeState.runningCrc, from, from + stretch);
        inputStream.readLeft = (uint16_t)(inputStream.readLeft - stretch);
        advanceWrite(outputStream, stretch);
        left -= stretch;
    }
    return decodeState.runningCrc;
}
