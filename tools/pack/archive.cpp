#include "tools/pack/archive.h"

namespace selfext {

namespace {

const uint8_t kHeaderMarker = 0x1A;
const size_t kNameFieldLength = 13;

void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

ArchiveMember storedMember(const std::string& name, const std::vector<uint8_t>& data,
                           uint16_t date, uint16_t time) {
    ArchiveMember member;
    member.name = name;
    member.method = 2;
    member.packed = data;
    member.date = date;
    member.time = time;
    member.crc = crc16(data);
    member.unpackedSize = static_cast<uint32_t>(data.size());
    return member;
}

std::vector<uint8_t> encodeHeader(const ArchiveMember& member) {
    std::vector<uint8_t> out;
    out.push_back(kHeaderMarker);
    out.push_back(member.method);
    for (size_t i = 0; i < kNameFieldLength; ++i)
        out.push_back(i < member.name.size() ? static_cast<uint8_t>(member.name[i]) : 0);
    uint32_t compressed = member.overrideCompressedSize ? member.compressedSize
                                                        : static_cast<uint32_t>(member.packed.size());
    putLittle(out, compressed, 4);
    putLittle(out, member.date, 2);
    putLittle(out, member.time, 2);
    putLittle(out, member.crc, 2);
    if (member.method != 1) putLittle(out, member.unpackedSize, 4);
    return out;
}

std::vector<uint8_t> writeArchive(const std::vector<ArchiveMember>& members, bool endMarker) {
    std::vector<uint8_t> out;
    for (const ArchiveMember& member : members) {
        std::vector<uint8_t> header = encodeHeader(member);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), member.packed.begin(), member.packed.end());
    }
    if (endMarker) {
        out.push_back(kHeaderMarker);
        out.push_back(0);
    }
    return out;
}

uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace selfext
