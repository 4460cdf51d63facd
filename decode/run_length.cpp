// The run-length stage's paths that handle a whole run or a whole stretch
// of decoded bytes at once; expandRun, the byte at a time path, is inline in
// run_length.h.
#include "decode/run_length.h"

#include <string.h>

void repeatLastByte(uint8_t copies) {
    uint8_t byte = decodeState.lastByte;
    if (outputStream.writeRoom < copies) {
        for (; copies != 0; --copies) emitByte(byte);
        return;
    }
    uint8_t* from = writePosition(outputStream);
    for (unsigned i = 0; i < copies; ++i) from[i] = byte;
    decodeState.runningCrc = crcOfRange(decodeState.runningCrc, from, from + copies);
    advanceWrite(outputStream, copies);
}

// Stores `count` copies of `byte` at `to`, eight a step: up to seven more
// bytes past the end are written, which the caller has room for.
static void fillWide(uint8_t* to, uint8_t byte, unsigned count) {
    uint64_t pattern = byte * 0x0101010101010101ull;
    static_assert(sizeof pattern == fillStep, "the room kept behind a run is for stores of this size");
    for (unsigned done = 0; done < count; done += sizeof pattern) memcpy(to + done, &pattern, sizeof pattern);
}

// One byte through expandRun, with the CRC settled around it: the path for
// the last bytes before the buffer is written back.
static void expandOneByte(OutputCursor& cursor, uint8_t byte) {
    settleCrc(cursor);
    expandRun(byte);
    cursor.crcFrom = writePosition(outputStream);
}

void emitExpanded(OutputCursor& cursor, const uint8_t* bytes, unsigned length) {
    const uint8_t* end = bytes + length;
    while (bytes != end) {
        uint16_t room = outputStream.writeRoom;
        if (decodeState.runPending) {
            // The count: 0 for the marker itself, else n - 1 more copies.
            uint8_t count = *bytes;
            unsigned copies = count == 0 ? 1 : count - 1u;
            if (room < copies + copySlack) {
                expandOneByte(cursor, *bytes++);
                continue;
            }
            fillWide(writePosition(outputStream), count == 0 ? runMarker : decodeState.lastByte, copies);
            advanceWrite(outputStream, (uint16_t)copies);
            decodeState.runPending = 0;
            ++bytes;
            continue;
        }
        if (*bytes == runMarker) {
            decodeState.runPending = 1;
            ++bytes;
            continue;
        }
        if (room < 2 * copySlack) {
            // Nearly full: a byte at a time until the buffer has been
            // written back, as expandRun does it.
            expandOneByte(cursor, *bytes++);
            continue;
        }
        // Plain bytes up to the next marker, the end, or as many as the
        // buffer takes with the wide copy's overrun: at least one, as the
        // first is no marker. In the last block, short or empty, the marks
        // of the bytes past `most` are masked off: those bytes are readable
        // but may never have been written, so no branch may depend on them.
        unsigned most = (unsigned)(end - bytes);
        if (most > room - copySlack) most = room - copySlack;
        unsigned plain = 0, markers;
        for (;; plain += copySlack) {
            markers = markersIn(bytes + plain);
            if (most - plain < copySlack) {
                markers &= (1u << (most - plain)) - 1;
                break;
            }
            if (markers != 0) break;
        }
        plain = markers != 0 ? plain + (unsigned)__builtin_ctz(markers) : most;
        copyWide(writePosition(outputStream), bytes, plain);
        advanceWrite(outputStream, (uint16_t)plain);
        decodeState.lastByte = bytes[plain - 1];
        bytes += plain;
    }
}
