// Run-length expansion with the marker 0x90, between the LZW stages of
// methods 8 and 10 and the output sink (doc/format.md, "Run-length coding").
//
// b       -> b, and b becomes lastByte
// 90 00   -> one byte 0x90; lastByte stays
// 90 n    -> n - 1 more copies of lastByte (the run is n bytes with the one
//            already emitted)
// The state lives in DecodeState, so a run's marker and count may come from
// the strings of two different codes.
#pragma once
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "decode/output_sink.h"
#include "format/archive_format.h"

// Emits `copies` more copies of lastByte: stored in one stretch when the
// buffer has room, and their CRC taken over it.
void repeatLastByte(uint8_t copies);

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
    repeatLastByte((uint8_t)(byte - 1));
}

// Decoded bytes, a string or a long stretch, through the stage to the
// output. Plain bytes up to the next marker are copied in one stretch, and
// a run is stored at once, while the buffer has room, their CRC left to the
// cursor; when it is nearly full, expandRun takes the bytes one at a time,
// with the CRC settled, until the buffer has been written back.
// The copySlack bytes past the string's end must be readable.
void emitExpanded(OutputCursor& cursor, const uint8_t* bytes, unsigned length);

// The bit mask of the run markers among the copySlack bytes at `bytes`.
[[gnu::always_inline]] inline unsigned markersIn(const uint8_t* bytes) {
#ifdef __SSE2__
    __m128i block = _mm_loadu_si128((const __m128i*)bytes);
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8((char)runMarker)));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < copySlack; ++i) mask |= (unsigned)(bytes[i] == runMarker) << i;
    return mask;
#endif
}
