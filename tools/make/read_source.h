// The inputs that are read back or joined: the PATH of --stub and
// selfext-join's STUB and ARCHIVE read whole into memory, and the FILE of
// --list, --test and --extract and the ARCHIVE of --join mapped
// (openArchiveSource), a stream through a temporary file: the archive
// reader, the checks, the extraction and the join all work on the bytes
// there, so a stream serves them as well as a file does. A regular
// file, a named pipe (a FIFO, or a shell's <(...), which shows as
// /dev/fd/N) and standard input (-) are read; nothing else is opened.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/make/archive_reader.h"
#include "tools/make/file_identity.h"

namespace selfext {

// How messages name the source `path`: "standard input" for -.
std::string sourceName(const std::string& path);

struct SourceBytes {
    std::vector<uint8_t> bytes;
    // The regular file the bytes came from, so that no member replaces it;
    // unknown for a pipe.
    FileIdentity file;
};

// All of `path` (standard input for -); a stream is read to its end, but no
// further than one byte past the largest file the program reads.
bool readSource(const std::string& path, SourceBytes& source, std::string& error);

// The same with `path` a name whatever it is: - is the file of that name.
bool readNamedSource(const std::string& path, SourceBytes& source, std::string& error);

// The FILE of --list, --test and --extract and the ARCHIVE of --join,
// mapped, so that the memory the tool takes stays the same whatever the
// file's size: the reader looks at the headers only, and the decoders read
// the packed data through the file's descriptor. A regular file (standard
// input too, when it is one, read from its start) is mapped as it stands; a
// stream (a pipe, or standard input part read) is first copied into an
// unlinked temporary file in TMPDIR (else /tmp), which is then mapped. A
// mapping that cannot be had for want of memory throws std::bad_alloc.
struct ArchiveSource {
    FileIdentity identity;  // the regular file named, so that no member replaces it; unknown for a stream
    ArchiveFile file;       // all the bytes, mapped, and the descriptor of the file they are in
    void* mapping = nullptr;

    ArchiveSource() = default;
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    ~ArchiveSource();
};

bool openArchiveSource(const std::string& path, ArchiveSource& source, std::string& error);

// Whether a page of the mapping was read past the end of the file since
// someone cut it short: such a read gives zeros instead of the SIGBUS that
// would end the tool, and this then says so (fileCutShort, member_check.h,
// tells of a cut the mapping did not meet).
bool mappingCutShort(const ArchiveSource& source);

}  // namespace selfext
