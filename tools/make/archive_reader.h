// Reading archives back: the member headers of a plain archive or of a
// self-extracting file, for listing, testing and checking what is joined.
//
// The headers are read the way the program walks them (the 25-byte header of
// method 1, the end marker, the end of the file as an end, the same two kinds
// of damaged header), so that what the tool reports is what a run would meet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selfext {

// A file read back: all of its bytes and, for a regular file, its descriptor,
// through which the decoders read a member's packed data straight from the
// file, as the program reads its own (-1 for bytes held in memory).
struct ArchiveFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int fd = -1;
};

inline ArchiveFile inMemory(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size(), -1}; }

struct ReadMember {
    std::string name;           // the name field up to its first NUL
    uint8_t method = 0;
    uint32_t compressedSize = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t crc = 0;
    uint32_t unpackedSize = 0;  // compressedSize for method 1
    size_t dataOffset = 0;      // where the packed data starts in the file
    bool truncated = false;     // the packed data runs past the end of the file
};

struct ReadArchive {
    size_t archiveOffset = 0;
    std::vector<ReadMember> members;
    std::string damage;         // set when a header is damaged; the members before it are kept
    size_t end = 0;             // where the walk stopped: behind the end marker, or the file's end
    // The file is larger than the program reads (largestSize): the
    // program, which cannot tell its own length then, reaches no member.
    bool beyondReach = false;
};

// No --offset: the archive is wherever the file says.
const uint64_t noOffset = UINT64_MAX;

struct ArchiveLocation {
    size_t archiveOffset = 0;
    // Member headers read while candidate blocks were judged: the scan's
    // work, never more than scanBudget.
    uint64_t headersRead = 0;
};

// The most member headers the scan for a block reads in a file of
// `fileSize` bytes: twice the headers the file can hold, and a few for each
// place that passes as a block by chance. The file's true archive is read
// once, and a chance place mostly stops at its first header; a file whose
// places would take more is refused, to be read with --offset. So the time
// stays linear in the file's size.
uint64_t scanBudget(size_t fileSize);

// Where the archive starts in `file`: 0 for a plain archive (it starts with
// the header marker); for a file that is one of `knownPrograms` (selfext-make's
// built-in programs, one per target, whose configuration blocks stand in
// different places) with its block filled in, the offset that block names,
// which is where that program reads; for a file made from another program,
// the archive named by the one block that a scan finds, or by the block that
// names `chosenOffset` (--offset) when the scan finds more than one. Sets
// `error` and gives false for anything else.
bool locateArchive(const ArchiveFile& file, const std::vector<std::vector<uint8_t>>& knownPrograms,
                   uint64_t chosenOffset, ArchiveLocation& location, std::string& error);

// The members of the archive that starts at `archiveOffset` in `file`.
ReadArchive readArchive(const ArchiveFile& file, size_t archiveOffset);

}  // namespace selfext
