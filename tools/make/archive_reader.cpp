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
#include <set>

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

// A filled-in name field: 1 to 12 bytes and a NUL.
bool looksLikeOwnName(const uint8_t* field) {
    const uint8_t* nul = std::find(field, field + nameFieldLength, 0);
    return nul != field && nul != field + nameFieldLength;
}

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

// How the archive at `offset` reads: to its end marker or the file's end
// without damage, holding members or none, or damaged (a damaged header, or
// a member whose data runs past the file's end). Bytes that merely pass as a
// block name a damaged archive, almost always at its first header (a size
// field of chance bytes takes the data past the file's end, or the next
// header lands on a byte other than the marker); one that names the file's
// end or an end marker by chance names an empty archive. `end` is where the
// walk stopped; `headersRead` counts the headers read.
enum class Reading { damaged, empty, withMembers };

Reading readingAt(const ArchiveFile& file, size_t offset, size_t& end, uint64_t& headersRead) {
    uint64_t at = offset;
    Reading reading = Reading::empty;
    while (at < file.size && headersRead < scanBudget(file.size)) {
        ReadMember member;
        std::string damage;
        ++headersRead;
        Step step = stepAt(file, at, member, at, damage);
        if (step == Step::end) break;
        if (step == Step::damaged || member.truncated) {
            reading = Reading::damaged;
            break;
        }
        reading = Reading::withMembers;
    }
    end = static_cast<size_t>(std::min<uint64_t>(at, file.size));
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

// A file made from a program that is not built in. The places that pass as
// a filled block are taken in the file's order. One that lies inside an
// archive already found is packed data of it, as the real block stands in
// the program, before its archive; several that name one place name one
// archive. Of the rest, the one whose archive holds members is taken; a
// second such one makes the file ambiguous. With none, the first that names
// an empty archive is taken, else the first at all, whose damage is then
// reported.
bool scanForBlock(const ArchiveFile& file, uint64_t chosenOffset, ArchiveLocation& location, std::string& error) {
    std::set<size_t> walked;
    size_t found = SIZE_MAX, foundEnd = 0, firstEmpty = SIZE_MAX, first = SIZE_MAX;
    bool named = false;
    for (size_t at = 0; at + configBlockLength <= file.size; ++at) {
        if (!mayBeFilledConfig(file, at)) continue;
        size_t offset = readLittle32(file.data + at);
        named = named || offset == chosenOffset;
        bool insideFound = found != SIZE_MAX && at >= found && at < foundEnd;
        if (chosenOffset != noOffset || insideFound || !walked.insert(offset).second) continue;
        if (walked.size() > mostWalks) {
            error = "more than " + std::to_string(mostWalks) + " places pass as its configuration block; "
                    "name the archive's offset with --offset";
            return false;
        }
        if (first == SIZE_MAX) first = offset;
        size_t end = 0;
        Reading reading = readingAt(file, offset, end, location.headersRead);
        if (location.headersRead >= scanBudget(file.size)) {
            error = "the places that pass as its configuration block name too many archives to read; "
                    "name the archive's offset with --offset";
            return false;
        }
        if (reading == Reading::empty && firstEmpty == SIZE_MAX) firstEmpty = offset;
        if (reading != Reading::withMembers) continue;
        if (found != SIZE_MAX) {
            error = "two configuration blocks name archives, at offsets " + std::to_string(found) + " and " +
                    std::to_string(offset) + ", and what a run extracts depends on which is the program's; "
                    "name its archive with --offset";
            return false;
        }
        found = offset;
        foundEnd = end;
    }
    if (chosenOffset != noOffset) {
        if (!named) error = "no configuration block names offset " + std::to_string(chosenOffset);
        location.archiveOffset = static_cast<size_t>(chosenOffset);
        return named;
    }
    size_t offset = found != SIZE_MAX ? found : firstEmpty != SIZE_MAX ? firstEmpty : first;
    // The unjoined block counts only in the program's part: a stored copy of
    // an unjoined program may well be a member.
    if (placeholderBefore(file, found == SIZE_MAX ? file.size : offset)) {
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
