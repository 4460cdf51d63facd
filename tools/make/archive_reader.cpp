// Reading archives back. A self-extracting file carries no mark of where its
// archive starts other than its filled-in configuration block, whose bytes
// differ from file to file. Made from the built-in program, the file is that
// program with the block filled in, which tells the block's place exactly;
// made from another, the block is searched for.
#include "tools/make/archive_reader.h"

#include <algorithm>

#include "format/archive_format.h"
#include "format/member_header.h"
#include "tools/pack/join.h"

namespace selfext {

namespace {

// A filled-in name field: 1 to 12 bytes and a NUL.
bool looksLikeOwnName(const uint8_t* field) {
    const uint8_t* nul = std::find(field, field + nameFieldLength, 0);
    return nul != field && nul != field + nameFieldLength;
}

// Whether `file` is `program` joined with an archive: the program's bytes
// with nothing but its configuration block changed, and the block naming
// the program's end as the archive's start.
bool isJoinedFrom(const std::vector<uint8_t>& file, const std::vector<uint8_t>& program) {
    std::string ignored;
    long at = findStubConfig(program, ignored);
    if (at < 0 || file.size() < program.size()) return false;
    size_t block = static_cast<size_t>(at);
    return std::equal(program.begin(), program.begin() + at, file.begin()) &&
           std::equal(program.begin() + at + configBlockLength, program.end(), file.begin() + at + configBlockLength) &&
           readLittle32(&file[block]) == program.size() && looksLikeOwnName(&file[block + archiveOffsetFieldLength]);
}

// Whether the bytes at `at` can be a filled-in block: an archive offset
// behind the block at which a header marker stands (or the file ends), and
// a name.
bool mayBeFilledConfig(const std::vector<uint8_t>& file, size_t at) {
    size_t offset = readLittle32(&file[at]);
    if (offset < at + configBlockLength || offset > file.size()) return false;
    if (offset < file.size() && file[offset] != headerMarker) return false;
    return looksLikeOwnName(&file[at + archiveOffsetFieldLength]);
}

// How well the archive at `offset` reads: damaged or cut short, without
// damage to the file's end but holding no member, or that with members.
enum ArchiveReading { readsDamaged, readsEmpty, readsWithMembers };

ArchiveReading readingAt(const std::vector<uint8_t>& file, size_t offset) {
    ReadArchive archive = readArchive(file, offset);
    if (!archive.damage.empty() || archive.end != file.size() ||
        std::any_of(archive.members.begin(), archive.members.end(),
                    [](const ReadMember& member) { return member.truncated; }))
        return readsDamaged;
    return archive.members.empty() ? readsEmpty : readsWithMembers;
}

}  // namespace

bool locateArchive(const std::vector<uint8_t>& file, const std::vector<std::vector<uint8_t>>& knownPrograms,
                   size_t& archiveOffset, std::string& error) {
    if (file.empty()) {
        error = "the file is empty";
        return false;
    }
    if (file[0] == headerMarker) {
        archiveOffset = 0;
        return true;
    }
    std::string ignored;
    if (findStubConfig(file, ignored) >= 0) {
        error = "an unjoined program: no archive is joined to it";
        return false;
    }
    for (const std::vector<uint8_t>& program : knownPrograms) {
        if (!isJoinedFrom(file, program)) continue;
        archiveOffset = program.size();
        return true;
    }
    // Another program file: any place may hold its block. Packed data and
    // code can look like one by chance, but then the archive it names will
    // hardly read to its end, unless it names the file's end or its end
    // marker: such an archive reads cleanly and holds nothing. So the first
    // place whose archive reads cleanly with members is taken, else the
    // first that reads cleanly, and for a damaged file the first place at all.
    std::vector<size_t> offsets;
    for (size_t at = 0; at + configBlockLength <= file.size(); ++at)
        if (mayBeFilledConfig(file, at)) offsets.push_back(readLittle32(&file[at]));
    if (offsets.empty()) {
        error = "neither an archive nor a self-extracting file made by selfext-make";
        return false;
    }
    archiveOffset = offsets.front();
    ArchiveReading best = readsDamaged;
    for (size_t offset : offsets) {
        ArchiveReading reading = readingAt(file, offset);
        if (reading <= best) continue;
        archiveOffset = offset;
        best = reading;
        if (best == readsWithMembers) break;
    }
    return true;
}

ReadArchive readArchive(const std::vector<uint8_t>& file, size_t archiveOffset) {
    ReadArchive archive;
    archive.archiveOffset = archiveOffset;
    // In 64 bits: a member's end can lie up to 4 GB past the file's, which
    // a 32-bit size_t would wrap back into the file.
    uint64_t at = archiveOffset;
    while (at < file.size()) {
        size_t left = file.size() - static_cast<size_t>(at);
        const uint8_t* raw = &file[at];
        if (left < endMarkerLength || raw[markerOffset] != headerMarker) {
            archive.damage = "damaged header at offset " + std::to_string(at) + ": no header marker";
            break;
        }
        if (raw[methodOffset] == methodEndOfArchive) {
            at += endMarkerLength;
            break;
        }
        size_t length = memberHeaderLength(raw[methodOffset]);
        if (left < length) {
            archive.damage = "damaged header at offset " + std::to_string(at) + ": cut short";
            break;
        }
        uint8_t whole[headerLength];
        std::copy(raw, raw + length, whole);
        if (raw[methodOffset] == methodStoredOld) completeOldStoredHeader(whole);
        MemberHeader header;
        parseMemberHeader(whole, header);
        ReadMember member;
        member.name.assign(header.name, std::find(header.name, header.name + nameFieldLength, 0));
        member.method = header.method;
        member.compressedSize = header.compressedSize;
        member.date = header.date;
        member.time = header.time;
        member.crc = header.crc;
        member.unpackedSize = header.unpackedSize;
        member.dataOffset = static_cast<size_t>(at) + length;
        uint64_t next = static_cast<uint64_t>(member.dataOffset) + member.compressedSize;
        member.truncated = next > file.size();
        archive.members.push_back(member);
        at = next;
    }
    archive.end = static_cast<size_t>(std::min<uint64_t>(at, file.size()));
    return archive;
}

}  // namespace selfext
