// Extraction without running the program: every member of an archive is
// decoded by the program's own decoders, from its packed data held in
// memory, into a new file of one directory under the name the program
// would give it.
//
// A file is only ever created new, by name inside the directory's handle and
// with O_EXCL, so nothing that already stands at a member's name (a file, a
// symbolic link, a hard link to a file elsewhere) is ever written through.
#pragma once
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tools/make/archive_reader.h"
#include "tools/make/file_identity.h"
#include "tools/make/member_check.h"

namespace selfext {

enum class ExtractOutcome {
    extracted,  // written, CRC and length as the header says
    damaged,    // written as decoded, but it does not match its header
    refused,    // no usable name, or no decoder for its method
    kept,       // something stands at its name, and stays
    failed,     // it could not be created or written
};

struct ExtractedMember {
    ExtractOutcome outcome = ExtractOutcome::failed;
    std::string fileName;  // the name it is written under; empty when it names no file
    std::string problem;   // what went wrong, for every outcome but extracted
    bool created = false;  // its file was created and stays
    MemberCheck check;
};

// The name the program gives a member stored as `storedName`: cut at its last
// '/', '\' or ':'. Empty, with `refusal` set, when that leaves no file name
// of the directory (nothing, "." or "..").
std::string extractedFileName(const std::string& storedName, std::string& refusal);

struct ExtractEvents {
    std::function<void(size_t index)> starting;  // before the member is decoded
    std::function<void(size_t index, const ExtractedMember& result)> finished;
    // The member's file was removed and the run ends: memory ran out while
    // it was written (the MemberRemoved thrown on ends the run; called with
    // next to no memory, it must allocate nothing), or the archive's file
    // was cut short meanwhile. `why` says which.
    std::function<void(size_t index, const char* why)> removed;
};

// Out of memory while a member's file was being written, once that file has
// been removed.
struct MemberRemoved : std::bad_alloc {};

// Extracts every member of `archive` (read from `file`) into the directory
// open as `directory`. Without `force` an existing name is kept; with it,
// whatever is not a directory is removed and the file created anew. The
// archive's own file is always kept, as the program never writes its own
// file: with --force a member named like it would otherwise replace the file
// the user was sent. Gives false with `error` only when the in-memory
// decoding cannot be set up, or when the archive's file is cut short while
// it is read: the member being extracted is removed then, and the
// extraction stops. `source` is the file the archive was read
// from; unknown when it came from no file (a pipe, or memory).
bool extractMembers(const ArchiveFile& file, const ReadArchive& archive, int directory, bool force,
                    const FileIdentity& source, const ExtractEvents& events, std::string& error);

}  // namespace selfext
