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
};

// Where the archive starts in `file`: 0 for a plain archive (it starts with
// the header marker), archiveOffset for a self-extracting file made from one
// of `knownPrograms` (selfext-make's built-in programs, one per target, whose
// configuration blocks stand in different places) or from another program
// file. Sets `error` and gives false for anything else.
bool locateArchive(const std::vector<uint8_t>& file, const std::vector<std::vector<uint8_t>>& knownPrograms,
                   size_t& archiveOffset, std::string& error);

// The members of the archive that starts at `archiveOffset` in `file`.
ReadArchive readArchive(const std::vector<uint8_t>& file, size_t archiveOffset);

}  // namespace selfext
