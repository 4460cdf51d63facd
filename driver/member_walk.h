// Archive member headers and the walk from one member to the next.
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

enum HeaderResult { memberHeaderReady, endOfArchive };

HeaderResult readMemberHeader(MemberHeader& header);
void walkMembers();
