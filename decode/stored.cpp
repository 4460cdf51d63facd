// The shared decoding state and the stored copy of methods 1 and 2.
#include "decode/decode_state.h"

DecodeState decodeState;

uint16_t copyStored(uint32_t size) {
    decodeState.runningCrc = 0;
    for (uint32_t left = size; left != 0; --left) {
        int16_t byte = getByte(inputStream);
        if (byte < 0) break;
        emitByte((uint8_t)byte);
    }
    return decodeState.runningCrc;
}
