// Checking members without writing a file: every member of an archive is
// decoded in memory by the program's own decoders and its CRC-16 and length
// compared with its header. The same decoding, into a file, serves the
// extraction.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/make/archive_reader.h"

namespace selfext {

struct MemberCheck {
    bool hasDecoder = false;  // the program decodes this method
    uint16_t crc = 0;         // CRC-16 of the decoded bytes
    uint64_t length = 0;      // number of decoded bytes
    int writeError = 0;       // errno of a write of decoded bytes that failed, 0 when none did
    int stagingError = 0;     // errno of the copy of the packed data into memory that failed, 0 when none did
    bool good = false;        // decoded, complete, and CRC and length match the header
};

// The program's decoders set up to run in this process: they read a member's
// packed data straight from a regular file, else from an anonymous
// in-memory file that holds it for inputStream. Closed when the object goes.
struct MemoryDecoder {
    int input = -1;

    MemoryDecoder() = default;
    MemoryDecoder(const MemoryDecoder&) = delete;
    MemoryDecoder& operator=(const MemoryDecoder&) = delete;
    ~MemoryDecoder();
};

// Opens the in-memory file and gives the program the state a fresh run
// starts with (all zero, both streams over buffers of the largest size).
bool startDecoding(MemoryDecoder& decoder, std::string& error);

// Decodes `member` of `file` into `outputFd`, an empty file open for
// writing at its start, as the program would into a new file, and fills
// `check`. A write that fails ends the member, not the process: the check
// then carries its errno and the file keeps what was written; so does a
// copy of the packed data into memory that fails (nothing is decoded then).
// Gives false with `error` only when the files themselves fail.
bool decodeMemberInto(MemoryDecoder& decoder, const ArchiveFile& file, const ReadMember& member, int outputFd,
                      MemberCheck& check, std::string& error);

// Decodes every member of `archive` (read from `file`) in order, as one run
// of the program would, into `checks`, keeping nothing of the decoded bytes.
// Gives false with `error` only when the in-memory file, a pipe or a thread
// cannot be had.
bool checkMembers(const ArchiveFile& file, const ReadArchive& archive,
                  std::vector<MemberCheck>& checks, std::string& error);

// Whether the regular file behind `file` now holds fewer bytes than were
// read of it: someone cut it short, and the decoders read past its new end.
bool fileCutShort(const ArchiveFile& file);

// What is wrong with a member, in words ("ok" when nothing is). A member
// that could not be decoded to its end is "not checked", never damaged.
bool notChecked(const MemberCheck& check);
std::string verdictOf(const ReadMember& member, const MemberCheck& check);

// The program's decoders end the process when a write fails (the stream's
// "Disk full or disk error"). Inside selfext-make a failed write must fail
// one member instead: while a decoder runs, decoderExit points at the place
// to return to, and the tool's own platformExit (tool_platform.cpp) jumps
// there with the errno of the failed write in decoderExitErrno. Outside a
// decoder it is null and the exit is a plain one.
extern std::jmp_buf* decoderExit;
extern int decoderExitErrno;

}  // namespace selfext
