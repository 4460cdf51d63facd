#include "tools/pack/archive.h"

#include "tools/pack/format.h"

namespace selfext {

using namespace format;

namespace {

void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Eight tables, so that the CRC advances eight bytes per step with eight
// independent lookups: packing runs over hundreds of megabytes, and the
// byte-at-a-time loop, a chain of dependent lookups, would be a large share
// of its time. Built once, from the polynomial.
struct CrcTables {
    uint16_t table[8][256];
    CrcTables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned value = i;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
            table[0][i] = static_cast<uint16_t>(value);
        }
        for (unsigned i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                table[k][i] = static_cast<uint16_t>(table[0][table[k - 1][i] & 0xFF] ^ (table[k - 1][i] >> 8));
    }
};

uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc) {
    static const CrcTables tables;
    const auto& t = tables.table;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* d = data + i;
        unsigned low = (crc ^ d[0]) & 0xFF, high = ((crc >> 8) ^ d[1]) & 0xFF;
        crc = static_cast<uint16_t>(t[7][low] ^ t[6][high] ^ t[5][d[2]] ^ t[4][d[3]] ^ t[3][d[4]] ^
                                    t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < length; ++i) crc = static_cast<uint16_t>(t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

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
    return packedMember(name, kMethodStored, data, data, date, time);
}

std::vector<uint8_t> encodeHeader(const ArchiveMember& member) {
    std::vector<uint8_t> out;
    out.push_back(kHeaderMarker);
    out.push_back(member.method);
    for (size_t i = 0; i < kNameField; ++i)
        out.push_back(i < member.name.size() ? static_cast<uint8_t>(member.name[i]) : 0);
    uint32_t compressed = member.overrideCompressedSize ? member.compressedSize
                                                        : static_cast<uint32_t>(member.packed.size());
    putLittle(out, compressed, 4);
    putLittle(out, member.date, 2);
    putLittle(out, member.time, 2);
    putLittle(out, member.crc, 2);
    if (member.method != kMethodStoredOld) putLittle(out, member.unpackedSize, 4);
    return out;
}

std::vector<ByteRange> archivePieces(const std::vector<ArchiveMember>& members,
                                     std::vector<std::vector<uint8_t>>& headers, bool endMarker) {
    static const uint8_t kEndMarker[] = {kHeaderMarker, 0};
    headers.clear();
    headers.reserve(members.size());  // no reallocation, so the pieces keep pointing at them
    std::vector<ByteRange> pieces;
    for (const ArchiveMember& member : members) {
        headers.push_back(encodeHeader(member));
        pieces.push_back({headers.back().data(), headers.back().size()});
        pieces.push_back({member.packed.data(), member.packed.size()});
    }
    if (endMarker) pieces.push_back({kEndMarker, sizeof kEndMarker});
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

uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace selfext
