// Writing archives: member headers, the end marker, and the CRC-16 that each
// header carries. Shared by the packing tools and the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/crc16.h"

namespace selfext {

// The CRC-16 of the archive format, by the program's own code.
inline uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc = 0) {
    return crcOfRange(crc, data, data + length);
}
inline uint16_t crc16(const std::vector<uint8_t>& data) { return crc16(data.data(), data.size()); }

struct ArchiveMember {
    std::string name;             // stored in the 13-byte field; longer names are cut
    uint8_t method = 2;
    std::vector<uint8_t> packed;  // the member's packed data
    uint16_t date = 0;            // MS-DOS date word
    uint16_t time = 0;            // MS-DOS time word
    uint16_t crc = 0;             // CRC-16 of the unpacked data
    uint32_t unpackedSize = 0;
    // When set, stored in place of packed.size() (for damaged archives).
    bool overrideCompressedSize = false;
    uint32_t compressedSize = 0;
};

// A member of `method` whose packed bytes are `packed`, with the CRC and
// size of `data`, the bytes it unpacks to (or, for a damaged member, the
// bytes it was meant to unpack to).
ArchiveMember packedMember(const std::string& name, uint8_t method, const std::vector<uint8_t>& data,
                           const std::vector<uint8_t>& packed, uint16_t date = 0, uint16_t time = 0);

// A stored member (method 2) of `data`, with its CRC and size filled in.
ArchiveMember storedMember(const std::string& name, const std::vector<uint8_t>& data,
                           uint16_t date = 0, uint16_t time = 0);

// The header bytes of one member: 29 bytes, or 25 for method 1.
std::vector<uint8_t> encodeHeader(const ArchiveMember& member);
// Headers and data of every member, then the end marker 0x1A 0x00 if asked.
std::vector<uint8_t> writeArchive(const std::vector<ArchiveMember>& members, bool endMarker = true);

// A stretch of bytes owned elsewhere.
struct ByteRange {
    const uint8_t* data;
    size_t size;
};

// The bytes of writeArchive as the pieces they are made of, so that a large
// archive can be written out without a copy of all its members' data: each
// header (kept in `headers`, which must outlive the pieces), each member's
// packed bytes (which are not copied, so `members` must outlive the pieces
// too), then the end marker if asked.
std::vector<ByteRange> archivePieces(const std::vector<ArchiveMember>& members,
                                     std::vector<std::vector<uint8_t>>& headers, bool endMarker = true);
// The pieces would point into members that are gone before they are written.
std::vector<ByteRange> archivePieces(std::vector<ArchiveMember>&& members,
                                     std::vector<std::vector<uint8_t>>& headers, bool endMarker = true) = delete;

// MS-DOS date and time words from their parts.
uint16_t dosDate(int year, int month, int day);
uint16_t dosTime(int hour, int minute, int second);

}  // namespace selfext
