// Archive member headers and the walk from one member to the next.
#pragma once
#include <stdint.h>

// One member's header as stored: 29 bytes, 25 for method 1 (which has no
// unpackedSize). Multi-byte fields are little-endian in the file.
struct MemberHeader {
    uint8_t marker;
    uint8_t method;
    char name[13];
    uint32_t compressedSize;
    uint16_t date;
    uint16_t time;
    uint16_t crc;
    uint32_t unpackedSize;
};

static const uint8_t headerMarker = 0x1A;
static const uint8_t methodEndOfArchive = 0;
static const uint8_t methodStoredOld = 1;
static const uint16_t headerLength = 29;
static const uint16_t oldStoredHeaderLength = 25;

enum HeaderResult { memberHeaderReady, endOfArchive };

HeaderResult readMemberHeader(MemberHeader& header);
void walkMembers();
