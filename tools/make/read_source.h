// The FILE of --list, --test and --extract, and the ARCHIVE of --join, read
// whole into memory: the archive reader, the checks and the extraction all
// work on the bytes there, so a stream serves them as well as a file does.
// A regular file, a named pipe (a FIFO, or a shell's <(...), which shows as
// /dev/fd/N) and standard input (-) are read; nothing else is opened.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/make/member_extract.h"

namespace selfext {

// How messages name the source `path`: "standard input" for -.
std::string sourceName(const std::string& path);

// All of `path` into `bytes`; a stream is read to its end, but no further
// than one byte past the largest file the program reads.
bool readSource(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The regular file `path` stands for, by device and inode, so that no
// member replaces it; unknown for a pipe.
SourceFile sourceFileOf(const std::string& path);

}  // namespace selfext
