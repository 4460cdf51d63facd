/*
 * Turns members into archive bytes. A member is first built from its data, packed bytes, date and
 * time, then encoded as a fixed-layout little-endian header. Headers and packed data are strung
 * together as pointer-and-length pieces, and the whole-archive writer copies those same pieces
 * into one vector. The pieces own nothing, so the caller's members and header vectors must stay
 * alive and unchanged while they are used.
 */
#include "tools/pack/archive.h"

#include "format/archive_format.h"

namespace selfext {

namespace {

// Low byte first: 0x1234 in two bytes gives 34 12. Value bits above the given byte count are
// dropped.
void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

ArchiveMember packedMember(const std::string& name, uint8_t method, const std::vector<uint8_t>& data,
                           const std::vector<uint8_t>& packed, uint16_t date, uint16_t time) {
    ArchiveMember member;
    member.name = name;
    member.method = method;
    member.packed = packed;
    member.date = date;
    member.time = time;
    member.crc = crc16(data);
    member.unpackedSize = static_cast<uint32_t>(data.size());
    return member;
}

ArchiveMember storedMember(const std::string& name, const std::vector<uint8_t>& data,
                           uint16_t date, uint16_t time) {
    return packedMember(name, methodStored, data, data, date, time);
}

std::vector<uint8_t> encodeHeader(const ArchiveMember& member) {
    std::vector<uint8_t> out;
    out.push_back(headerMarker);
    out.push_back(member.method);
    for (size_t i = 0; i < nameFieldLength; ++i)
        out.push_back(i < member.name.size() ? static_cast<uint8_t>(member.name[i]) : 0);
    // The override changes only this field; the data piece that follows still has the real packed
    // length.
    uint32_t compressed = member.overrideCompressedSize ? member.compressedSize
                                                        : static_cast<uint32_t>(member.packed.size());
    putLittle(out, compressed, 4);
    putLittle(out, member.date, 2);
    putLittle(out, member.time, 2);
    putLittle(out, member.crc, 2);
    if (member.method != methodStoredOld) putLittle(out, member.unpackedSize, 4);
    return out;
}

std::vector<ByteRange> archivePieces(const std::vector<ArchiveMember>& members,
                                     std::vector<std::vector<uint8_t>>& headers, bool endMarker) {
    // Static, because the last piece still points here after the return.
    static const uint8_t endMarkerBytes[] = {headerMarker, 0};
    headers.clear();
    headers.reserve(members.size());  // no reallocation, so the pieces keep pointing at them
    std::vector<ByteRange> pieces;
    for (const ArchiveMember& member : members) {
        headers.push_back(encodeHeader(member));
        pieces.push_back({headers.back().data(), headers.back().size()});
        pieces.push_back({member.packed.data(), member.packed.size()});
    }
    if (endMarker) pieces.push_back({endMarkerBytes, sizeof endMarkerBytes});
    return pieces;
}

// Made from the same pieces as what selfext-make writes, so the two cannot differ.
std::vector<uint8_t> writeArchive(const std::vector<ArchiveMember>& members, bool endMarker) {
    std::vector<std::vector<uint8_t>> headers;
    std::vector<uint8_t> out;
    for (const ByteRange& piece : archivePieces(members, headers, endMarker))
        out.insert(out.end(), piece.data, piece.data + piece.size);
    return out;
}

// The year since 1980 sits above four month bits and five day bits: 17 May 1990 gives 5120 + 160 +
// 17 = 0x14B1. The parts are not checked.
uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Seconds are kept in steps of two, so 13:45:30 and 13:45:31 both give 0x6DAF.
uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace selfext
