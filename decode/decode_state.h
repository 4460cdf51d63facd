// The decoding state of the one member being decoded and its byte source.
//
// One record for the member, not one per decoder: the run-length stage's
// state lives here too, so a run's marker and count may come from the
// strings of two different codes.
//
// readCompressedByte runs once per byte, so it is inline: the common path is
// one test of the stream's counter and one memory access, and the stream
// module is entered only when its buffer is empty.
#pragma once

#include <stdint.h>

#include "decode/bounds.h"
#include "stream/program_streams.h"

// Declares a decoder's tables `name` of type `Type`: a local of its call,
// on the stack, or on MS-DOS, whose stack lies in the program's first 64 KB,
// static storage in a section that the linker puts past everything else.
// The code reaches them there through a register: gcc's real-mode code can
// name a fixed address only below 64 KB. Either way the tables hold what an
// earlier call left, which the decoders allow for.
#if defined(SELFEXT_MSDOS)
#define DECODER_TABLES(Type, name)                         \
    [[gnu::section(".farbss")]] static Type name##Storage; \
    Type* name##Address = &name##Storage;                  \
    asm("" : "+r"(name##Address));                         \
    Type& name = *name##Address
#else
#define DECODER_TABLES(Type, name) Type name
#endif

struct DecodeState {
    int32_t remaining;      // compressed bytes not yet taken from inputStream
    uint16_t runningCrc;    // CRC-16 of the bytes emitted so far
    uint16_t runPending;    // the run-length stage waits for a count byte
    uint8_t lastByte;       // last plain byte through the run-length stage
    uint8_t bitOffset;      // bit position in chunk (8, 9), bits left in bitBuffer (10)
    int16_t bitsAvailable;  // methods 8, 9: a code may start only below this offset
    uint8_t chunk[chunkRoom];  // methods 8, 9: the code group (13 bytes at most) being cut
                               // into codes, with room for a code's word load past it
    int16_t bitBuffer;      // method 10: unused bits of the last fetched byte
};

extern DecodeState decodeState;

// Sets `remaining` from a member's compressed size taken as a signed count.
// A size of 2^31 or more is negative and finds no data; it is held at 0 so
// that the count, lowered once per byte fetched, can never wrap around to a
// large positive value and let a decoder run on through the file.
inline void setRemaining(int32_t compressedSize) {
    decodeState.remaining = compressedSize < 0 ? 0 : compressedSize;
}

inline int16_t readCompressedByte() {
    decodeState.remaining--;
    return getByte(inputStream);
}
