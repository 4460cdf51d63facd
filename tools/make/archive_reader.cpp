// Reading archives back. A self-extracting file carries no mark of where its
// archive starts other than its filled-in configuration block, whose bytes
// differ from file to file. Made from a built-in program, the file is that
// program with the block filled in, which tells the block's place exactly;
// made from another, the block is searched for.
//
// What the tool reports must be the archive the program extracts. A built-in
// program reads the archive at the offset its block names, wherever that is,
// so a file whose first bytes are such a program is read there and nowhere
// else. Another program's block can only be searched for, and a file can
// hold two blocks that each name a sound archive, one for the program to
// extract and one to be shown: such a file is refused unless --offset says
// which archive the program reads.
#include "tools/make/archive_reader.h"

#include <algorithm>
#include <map>
#include <set>

#include "driver/extract_member.h"
#include "format/archive_format.h"
#include "format/member_header.h"
#include "tools/make/input_files.h"
#include "tools/pack/join.h"

namespace selfext {

namespace {

// --- The walk ---------------------------------------------------------------------

enum class Step { member, end, damaged };

// Reads the header at `at` as the program does: a member (with `next` the
// header behind its data), the end marker (`next` behind it), or damage.
Step stepAt(const ArchiveFile& file, uint64_t at, ReadMember& member, uint64_t& next, std::string& damage) {
    size_t left = file.size - static_cast<size_t>(at);
    const uint8_t* raw = file.data + at;
    if (left < endMarkerLength || raw[markerOffset] != headerMarker) {
        damage = "damaged header at offset " + std::to_string(at) + ": no header marker";
        return Step::damaged;
    }
    if (raw[methodOffset] == methodEndOfArchive) {
        next = at + endMarkerLength;
        return Step::end;
    }
    size_t length = memberHeaderLength(raw[methodOffset]);
    if (left < length) {
        damage = "damaged header at offset " + std::to_string(at) + ": cut short";
        return Step::damaged;
    }
    uint8_t whole[headerLength];
    std::copy(raw, raw + length, whole);
    if (raw[methodOffset] == methodStoredOld) completeOldStoredHeader(whole);
    MemberHeader header;
    parseMemberHeader(whole, header);
    member.name.assign(header.name, std::find(header.name, header.name + nameFieldLength, 0));
    member.method = header.method;
    member.compressedSize = header.compressedSize;
    member.date = header.date;
    member.time = header.time;
    member.crc = header.crc;
    member.unpackedSize = header.unpackedSize;
    member.dataOffset = static_cast<size_t>(at) + length;
    // In 64 bits: a member's end can lie up to 4 GB past the file's, which
    // a 32-bit size_t would wrap back into the file.
    next = static_cast<uint64_t>(member.dataOffset) + member.compressedSize;
    member.truncated = next > file.size;
    return Step::member;
}

// --- Finding the block --------------------------------------------------------------

// A filled-in name field, of a file that runs under its stored name or
// under any.
bool looksLikeOwnName(const uint8_t* field) { return isJoinedNameField(field); }

// Where `program`'s configuration block stands in `file` when the file
// begins with the program's bytes, all but the block's own; -1 otherwise.
long builtInBlock(const ArchiveFile& file, const std::vector<uint8_t>& program) {
    std::string ignored;
    long at = findStubConfig(program, ignored);
    if (at < 0 || file.size < program.size()) return -1;
    const uint8_t* blockEnd = file.data + at + configBlockLength;
    bool same = std::equal(program.begin(), program.begin() + at, file.data) &&
                std::equal(program.begin() + at + configBlockLength, program.end(), blockEnd);
    return same ? at : -1;
}

// Whether the bytes at `at` can be a filled-in block: an archive offset
// behind the block at which a header marker stands (or the file ends), and
// a name.
bool mayBeFilledConfig(const ArchiveFile& file, size_t at) {
    size_t offset = readLittle32(file.data + at);
    if (offset < at + configBlockLength || offset > file.size) return false;
    if (offset < file.size && file.data[offset] != headerMarker) return false;
    return looksLikeOwnName(file.data + at + archiveOffsetFieldLength);
}

// How the archive at `offset` reads, from a walk that stops at its end
// marker, the file's end, or damage (a damaged header, or a member whose
// data runs past the file's end). `sound` says whether its first header is
// one the program would extract a member from: a member whose data lies in
// the file, with a method the program decodes and a name field ended by its
// NUL. Bytes that merely pass as a block almost never name such a header.
// `end` is where the walk stopped; `headersRead` counts the headers read.
struct Reading {
    bool sound = false;
    bool members = false;  // at least one member header read
    bool damaged = false;
    size_t end = 0;
};

Reading readingAt(const ArchiveFile& file, size_t offset, uint64_t& headersRead) {
    uint64_t at = offset;
    Reading reading;
    for (bool first = true; at < file.size && headersRead < scanBudget(file.size); first = false) {
        ReadMember member;
        std::string damage;
        ++headersRead;
        uint64_t header = at;
        Step step = stepAt(file, at, member, at, damage);
        if (step == Step::end) break;
        if (step == Step::damaged || member.truncated) {
            reading.damaged = true;
            at = header;
            break;
        }
        const uint8_t* name = file.data + header + nameOffset;
        reading.members = true;
        if (first) reading.sound = hasDecoder(member.method) && std::find(name, name + nameFieldLength, 0) != name + nameFieldLength;
    }
    reading.end = static_cast<size_t>(std::min<uint64_t>(at, file.size));
    return reading;
}

// Places that pass as blocks whose archives are walked, at most: chance
// places in a true program and its packed data come to a few dozen.
const size_t mostWalks = 4096;

bool placeholderBefore(const ArchiveFile& file, size_t end) {
    const std::vector<uint8_t> block = unjoinedStubConfig();
    return std::search(file.data, file.data + end, block.begin(), block.end()) != file.data + end;
}

const char unjoinedText[] = "an unjoined program: no archive is joined to it";

// A place that could be the program's block: it names an archive whose
// first header is sound.
struct Candidate {
    size_t offset = 0;  // the archive it names
    size_t end = 0;     // where the archive's walk stopped
};

// A file made from a program that is not built in. The places that pass as
// a filled block are taken in the file's order, each archive named walked
// once. A place counts as the program's block when the archive it names
// starts with a sound header, damaged further on or not: a run extracts
// members of it. A place inside such an archive is its packed data (the
// program's block stands in the program, before its archive), and several
// that name one place name one archive. Two archives make the file
// ambiguous, whichever of them reads cleanly: the program may well read the
// damaged one, or one that starts inside the other's members. With none, the first place that names an empty
// archive is taken (or one whose members the program cannot decode,
// before it), else the first at all, whose damage is then reported.
bool scanForBlock(const ArchiveFile& file, uint64_t chosenOffset, ArchiveLocation& location, std::string& error) {
    std::set<size_t> walked;
    std::vector<Candidate> candidates;
    size_t firstClean = SIZE_MAX, firstEmpty = SIZE_MAX, first = SIZE_MAX;
    bool named = false;
    // The archives found so far by where they start, and how far the ones
    // that start before the place looked at reach: a place before that is
    // in one of them (a candidate's archive stands behind its block, so it
    // is found before any place inside it is looked at).
    std::multimap<size_t, size_t> ahead;
    size_t coveredTo = 0;
    for (size_t at = 0; at + configBlockLength <= file.size; ++at) {
        if (!mayBeFilledConfig(file, at)) continue;
        size_t offset = readLittle32(file.data + at);
        named = named || offset == chosenOffset;
        if (chosenOffset != noOffset) continue;
        for (; !ahead.empty() && ahead.begin()->first <= at; ahead.erase(ahead.begin()))
            coveredTo = std::max(coveredTo, ahead.begin()->second);
        if (at < coveredTo) continue;  // packed data of an archive found: never walked, as it is part of it
        if (!walked.insert(offset).second) continue;  // one archive, walked and counted once
        if (walked.size() > mostWalks) {
            error = "more than " + std::to_string(mostWalks) + " places pass as its configuration block; "
                    "name the archive's offset with --offset";
            return false;
        }
        if (first == SIZE_MAX) first = offset;
        Reading reading = readingAt(file, offset, location.headersRead);
        if (location.headersRead >= scanBudget(file.size)) {
            error = "the places that pass as its configuration block name too many archives to read; "
                    "name the archive's offset with --offset";
            return false;
        }
        if (!reading.damaged && reading.members && firstClean == SIZE_MAX) firstClean = offset;
        if (!reading.damaged && !reading.members && firstEmpty == SIZE_MAX) firstEmpty = offset;
        if (!reading.sound) continue;
        candidates.push_back({offset, reading.end});
        ahead.emplace(offset, reading.end);
    }
    if (chosenOffset != noOffset) {
        if (!named) error = "no configuration block names offset " + std::to_string(chosenOffset);
        location.archiveOffset = static_cast<size_t>(chosenOffset);
        return named;
    }
    if (candidates.size() > 1) {
        error = "two configuration blocks name archives, at offsets " + std::to_string(candidates[0].offset) +
                " and " + std::to_string(candidates[1].offset) +
                ", and what a run extracts depends on which is the program's; name its archive with --offset";
        return false;
    }
    bool found = !candidates.empty();
    size_t offset = found                     ? candidates[0].offset
                    : firstClean != SIZE_MAX  ? firstClean
                    : firstEmpty != SIZE_MAX ? firstEmpty
                                              : first;
    // The unjoined block counts only in the program's part: a stored copy of
    // an unjoined program may well be a member.
    if (placeholderBefore(file, found ? offset : file.size)) {
        error = unjoinedText;
        return false;
    }
    if (offset == SIZE_MAX) {
        error = "neither an archive nor a self-extracting file made by selfext-make";
        return false;
    }
    location.archiveOffset = offset;
    return true;
}

// The offset a built-in program reads at, against the one --offset names.
bool settle(size_t offset, uint64_t chosenOffset, ArchiveLocation& location, std::string& error) {
    if (chosenOffset != noOffset && chosenOffset != offset) {
        error = "made from a built-in program, which reads the archive at offset " + std::to_string(offset) +
                ", not at " + std::to_string(chosenOffset);
        return false;
    }
    location.archiveOffset = offset;
    return true;
}

}  // namespace

uint64_t scanBudget(size_t fileSize) { return 2 * (fileSize / oldStoredHeaderLength + 1) + 16 * mostWalks; }

bool locateArchive(const ArchiveFile& file, const std::vector<std::vector<uint8_t>>& knownPrograms,
                   uint64_t chosenOffset, ArchiveLocation& location, std::string& error) {
    location = ArchiveLocation{};
    if (file.size == 0) {
        error = "the file is empty";
        return false;
    }
    if (file.data[0] == headerMarker) {
        if (chosenOffset != noOffset && chosenOffset != 0) {
            error = "a plain archive, which starts at offset 0, not at " + std::to_string(chosenOffset);
            return false;
        }
        return true;
    }
    const std::vector<uint8_t> unjoined = unjoinedStubConfig();
    for (const std::vector<uint8_t>& program : knownPrograms) {
        long block = builtInBlock(file, program);
        if (block < 0) continue;
        const uint8_t* config = file.data + block;
        if (std::equal(unjoined.begin(), unjoined.end(), config)) {
            error = unjoinedText;
            return false;
        }
        // The program seeks no further than a 32-bit signed position reaches.
        uint32_t offset = std::min<uint32_t>(readLittle32(config), static_cast<uint32_t>(largestSize));
        return settle(std::min<size_t>(offset, file.size), chosenOffset, location, error);
    }
    return scanForBlock(file, chosenOffset, location, error);
}

ReadArchive readArchive(const ArchiveFile& file, size_t archiveOffset) {
    ReadArchive archive;
    archive.archiveOffset = archiveOffset;
    archive.beyondReach = file.size > largestSize;
    uint64_t at = archiveOffset;
    while (at < file.size) {
        ReadMember member;
        Step step = stepAt(file, at, member, at, archive.damage);
        if (step != Step::member) break;
        archive.members.push_back(member);
    }
    archive.end = static_cast<size_t>(std::min<uint64_t>(at, file.size));
    return archive;
}

}  // namespace selfext
