// A member header read from its bytes: the one parse of the header for the
// program's member walk and for selfext-make's archive reader, so that the
// two cannot read a field apart. What comes before it (the marker, the end
// marker, a header cut short) each deals with in its own way.
//
// Inline and without the C++ runtime, like format/archive_format.h.
#pragma once
#include <stdint.h>

#include "format/archive_format.h"

// One member's header as stored: 29 bytes, 25 for method 1 (which has no
// unpackedSize). Multi-byte fields are little-endian in the file; the
// offsets are in format/archive_format.h (doc/format.md, "Member headers").
struct MemberHeader {
    uint8_t marker;
    uint8_t method;
    char name[nameFieldLength];
    uint32_t compressedSize;
    uint16_t date;
    uint16_t time;
    uint16_t crc;
    uint32_t unpackedSize;
};

static inline uint16_t readLittle16(const uint8_t* bytes) { return (uint16_t)(bytes[0] | bytes[1] << 8); }

static inline uint32_t readLittle32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// How many bytes the header of a member of `method` takes.
static inline unsigned memberHeaderLength(uint8_t method) {
    return method == methodStoredOld ? oldStoredHeaderLength : headerLength;
}

// Method 1's header ends before the unpacked size, which is its packed
// size. In a header of headerLength bytes whose first oldStoredHeaderLength
// are method 1's, this puts the packed size in the unpacked size's place,
// so that one parse reads both kinds.
static inline void completeOldStoredHeader(uint8_t* raw) {
    for (unsigned i = 0; i < headerLength - oldStoredHeaderLength; ++i)
        raw[unpackedSizeOffset + i] = raw[compressedSizeOffset + i];
}

// The fields of the headerLength bytes at `raw` (a method 1 header
// completed first).
static inline void parseMemberHeader(const uint8_t* raw, MemberHeader& header) {
    header.marker = raw[markerOffset];
    header.method = raw[methodOffset];
    for (unsigned i = 0; i < nameFieldLength; ++i) header.name[i] = (char)raw[nameOffset + i];
    header.compressedSize = readLittle32(raw + compressedSizeOffset);
    header.date = readLittle16(raw + dateOffset);
    header.time = readLittle16(raw + timeOffset);
    header.crc = readLittle16(raw + crcOffset);
    header.unpackedSize = readLittle32(raw + unpackedSizeOffset);
}
