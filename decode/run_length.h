// Run-length expansion with the marker 0x90, between the LZW stages of
// methods 8 and 10 and the output sink.
//
// b       -> b, and b becomes lastByte
// 90 00   -> one byte 0x90; lastByte stays
// 90 n    -> n - 1 more copies of lastByte (the run is n bytes with the one
//            already emitted)
// The state lives in DecodeState, so a run's marker and count may come from
// the strings of two different codes.
#pragma once
#include "decode/decode_state.h"

static const uint8_t runMarker = 0x90;

inline void expandRun(uint8_t byte) {
    if (!decodeState.runPending) {
        if (byte == runMarker) {
            decodeState.runPending = 1;
            return;
        }
        decodeState.lastByte = byte;
        emitByte(byte);
        return;
    }
    decodeState.runPending = 0;
    if (byte == 0) {
        emitByte(runMarker);
        return;
    }
    for (uint8_t copies = (uint8_t)(byte - 1); copies != 0; --copies) emitByte(decodeState.lastByte);
}
