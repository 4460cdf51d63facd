// The member walk: header, extraction, then a seek to where the next header
// must stand, whatever the member's decoder read.
#include "driver/member_walk.h"

#include "console/console.h"
#include "driver/extract_member.h"
#include "driver/program_start.h"
#include "platform/platform.h"

HeaderResult readMemberHeader(MemberHeader& header) {
    if (inputStream.handle < 0) return endOfArchive;
    int32_t here = stream::position(inputStream);
    // Unread bytes in the buffer were read from the file at `here` and on,
    // so the file reaches past `here`: the length is asked only when the
    // buffer has none, which saves a system call for most small members.
    if (inputStream.readLeft == 0 && here >= platformLength(inputStream.handle)) return endOfArchive;

    uint8_t raw[headerLength] = {};
    uint16_t got = readBlock(inputStream, raw, oldStoredHeaderLength);
    if (got == 0) return endOfArchive;
    if (got < endMarkerLength || raw[markerOffset] != headerMarker) fatal("ARCfile corrupt!");
    if (raw[methodOffset] == methodEndOfArchive) return endOfArchive;
    // Method 1 has no unpacked size: the packed size stands for it.
    const uint16_t sizeLength = headerLength - oldStoredHeaderLength;
    if (raw[methodOffset] == methodStoredOld) {
        completeOldStoredHeader(raw);
        got = (uint16_t)(got + sizeLength);
    } else {
        got = (uint16_t)(got + readBlock(inputStream, raw + oldStoredHeaderLength, sizeLength));
    }
    if (got != headerLength) fatal("ARCfile corrupt.");
    parseMemberHeader(raw, header);
    return memberHeaderReady;
}

void walkMembers() {
    MemberHeader header;
    while (readMemberHeader(header) == memberHeaderReady) {
        // Formed in 64 bits and held at the largest position a seek can name,
        // so that the next header never lies before this member's data.
        int64_t next = (int64_t)stream::position(inputStream) + header.compressedSize;
        if (next > INT32_MAX) next = INT32_MAX;
        extractMember(header);
        stream::seek(inputStream, (int32_t)next, fromStart);
    }
}
