// The decoding state of the one member being decoded, its running CRC-16,
// and the byte-level source and sink that every decoder shares.
//
// readCompressedByte and emitByte run once per byte, so both are inline: the
// common path is one test of the stream's counter and one memory access, and
// the stream module is entered only when its buffer is empty or full.
#pragma once
#include <stdint.h>
#include <string.h>

#include "driver/program_start.h"
#include "stream/buffered_stream.h"

struct DecodeState {
    int32_t remaining;      // compressed bytes not yet taken from inputStream
    uint16_t runningCrc;    // CRC-16 of the bytes emitted so far
    uint16_t runPending;    // the run-length stage waits for a count byte
    uint8_t lastByte;       // last plain byte through the run-length stage
    uint8_t bitOffset;      // bit position in chunk (8, 9), bits left in bitBuffer (10)
    int16_t bitsAvailable;  // methods 8, 9: a code may start only below this offset
    uint8_t chunk[16];      // methods 8, 9: the code group (13 bytes at most) being cut
                            // into codes; 16 so that a code's bytes load as one word
    int16_t bitBuffer;      // method 10: unused bits of the last fetched byte
};

extern DecodeState decodeState;

// CRC-16 of the ARC format: polynomial 0x8005 in reflected form, register
// starting at 0, no final inversion.
static const uint16_t crcPolynomialReflected = 0xA001;

// Entry i is the register after shifting i right through eight rounds of the
// polynomial. It is built before main runs, into zeroed storage, so that
// none of its 512 bytes stands in the program file.
extern uint16_t crcTable[256];

inline uint16_t crc16Update(uint16_t crc, uint8_t byte) {
    return (uint16_t)(crcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

// The register after the bytes [from, to).
uint16_t crcOfRange(uint16_t crc, const uint8_t* from, const uint8_t* to);

// Sets `remaining` from a member's compressed size taken as a signed count.
// A size of 2^31 or more is negative and finds no data; it is held at 0 so
// that the count, lowered once per byte fetched, can never wrap around to a
// large positive value and let a decoder run on through the file.
inline void setRemaining(int32_t compressedSize) {
    decodeState.remaining = compressedSize < 0 ? 0 : compressedSize;
}

inline void emitByte(uint8_t byte) {
    decodeState.runningCrc = crc16Update(decodeState.runningCrc, byte);
    putByte(outputStream, byte);
}

inline int16_t readCompressedByte() {
    decodeState.remaining--;
    return getByte(inputStream);
}

// The fast path of the output sink, for decoders that have a whole string at
// hand: bytes stored straight at the stream's write position, the stream's
// counts moved on once, and the CRC taken later over the stretch of the
// buffer written since `crcFrom`, by settleCrc. It must be settled before
// anything that may write the buffer back (putByte, emitByte, expandRun)
// and at the member's end.
struct OutputCursor {
    const uint8_t* crcFrom;
};

inline OutputCursor startOutput() { return OutputCursor{writePosition(outputStream)}; }

// Copies `length` bytes sixteen at a time through a register, so it reads
// and writes up to copySlack - 1 bytes past the string's end. `to` may also
// lie in the same buffer at or after `from + length`: each block is loaded
// before it is stored, and the stores so far end before the bytes still to
// be read of the string.
static const unsigned copySlack = 16;

[[gnu::always_inline]] inline void copyWide(uint8_t* to, const uint8_t* from, unsigned length) {
    for (unsigned done = 0; done < length; done += copySlack) {
        uint8_t block[copySlack];
        memcpy(block, from + done, copySlack);
        memcpy(to + done, block, copySlack);
    }
}

// Plain bytes of any number to the output: copied a buffer's room at a
// time, each full buffer written back as putByte would, the CRC settled
// before that and left to the cursor otherwise.
void emitPlain(OutputCursor& cursor, const uint8_t* bytes, unsigned length);

inline void settleCrc(OutputCursor& cursor) {
    const uint8_t* here = writePosition(outputStream);
    decodeState.runningCrc = crcOfRange(decodeState.runningCrc, cursor.crcFrom, here);
    cursor.crcFrom = here;
}

// Methods 1 and 2: the packed data is the file.
uint16_t copyStored(uint32_t size);
