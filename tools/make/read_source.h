// The FILE of --list, --test and --extract, the ARCHIVE of --join, the
// PATH of --stub, and selfext-join's STUB and ARCHIVE, read whole into
// memory: the archive reader, the checks, the extraction and the join all
// work on the bytes there, so a stream serves them as well as a file does.
// A regular file, a named pipe (a FIFO, or a shell's <(...), which shows as
// /dev/fd/N) and standard input (-) are read; nothing else is opened.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace selfext
