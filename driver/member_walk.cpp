// The member walk: header, extraction, then a seek to where the next header
// must stand, whatever the member's decoder read.
#include "driver/member_walk.h"

#include "console/console.h"
#include "driver/extract_member.h"
#include "driver/program_start.h"
#include "platform/platform.h"

static uint16_t readLittle16(const uint8_t* bytes) { return (uint16_t)(bytes[0] | bytes[1] << 8); }

static uint32_t readLittle32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

static void unpackHeader(const uint8_t* raw, MemberHeader& header) {
    header.marker = raw[0];
    header.method = raw[1];
    for (int i = 0; i < 13; ++i) header.name[i] = (char)raw[2 + i];
    header.compressedSize = readLittle32(raw + 15);
    header.date = readLittle16(raw + 19);
    header.time = readLittle16(raw + 21);
    header.crc = readLittle16(raw + 23);
    header.unpackedSize = readLittle32(raw + 25);
}

HeaderResult readMemberHeader(MemberHeader& header) {
    if (inputStream.handle < 0) return endOfArchive;
    int32_t here = position(inputStream);
    if (here >= platformLength(inputStream.handle)) return endOfArchive;

    uint8_t raw[headerLength] = {};
    uint16_t got = readBlock(inputStream, raw, oldStoredHeaderLength);
    if (got == 0) return endOfArchive;
    if (got < 2 || raw[0] != headerMarker) fatal("ARCfile corrupt!");
    if (raw[1] == methodEndOfArchive) return endOfArchive;
    if (raw[1] == methodStoredOld) {
        raw[25] = raw[15], raw[26] = raw[16], raw[27] = raw[17], raw[28] = raw[18];
        got = (uint16_t)(got + 4);
    } else {
        got = (uint16_t)(got + readBlock(inputStream, raw + oldStoredHeaderLength, 4));
    }
    if (got != headerLength) fatal("ARCfile corrupt.");
    unpackHeader(raw, header);
    return memberHeaderReady;
}

void walkMembers() {
    MemberHeader header;
    while (readMemberHeader(header) == memberHeaderReady) {
        // Formed in 64 bits and held at the largest position a seek can name,
        // so that the next header never lies before this member's data.
        int64_t next = (int64_t)position(inputStream) + header.compressedSize;
        if (next > INT32_MAX) next = INT32_MAX;
        extractMember(header);
        seek(inputStream, (int32_t)next, fromStart);
    }
}
