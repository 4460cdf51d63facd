// The output sink that every decoder writes through: each byte goes to
// outputStream and into the member's running CRC.
//
// emitByte runs once per byte, so it is inline: the common path is one test
// of the stream's counter and one memory access, and the stream module is
// entered only when its buffer is full.
#pragma once
#include <stdint.h>
#include <string.h>

#include "decode/bounds.h"
#include "decode/crc16.h"
#include "decode/decode_state.h"
#include "stream/program_streams.h"

inline void emitByte(uint8_t byte) {
    decodeState.runningCrc = crc16Update(decodeState.runningCrc, byte);
    putByte(outputStream, byte);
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

// Copies `length` bytes, at least one, sixteen at a time through a
// register, so it reads and writes up to copySlack - 1 bytes past the
// string's end (bounds.h). `to` may also lie in the same buffer at or after
// `from + length`: each block is loaded before it is stored, and the stores
// so far end before the bytes still to be read of the string. The first
// block is copied before the length is tested: most strings fit one block,
// and the LZW decoders' copies then take five instructions, not eight.
[[gnu::always_inline]] inline void copyWide(uint8_t* to, const uint8_t* from, unsigned length) {
    unsigned done = 0;
    do {
        uint8_t block[copySlack];
        memcpy(block, from + done, copySlack);
        memcpy(to + done, block, copySlack);
        done += copySlack;
    } while (done < length);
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
