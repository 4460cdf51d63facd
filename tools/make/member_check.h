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
    bool good = false;        // decoded, complete, and CRC and length match the header
};

// The program's decoders set up to run in this process: an anonymous
// in-memory file that holds one member's packed data for inputStream, and
// another that takes the decoded bytes for outputStream where no file is
// given. Closed when the object goes.
struct MemoryDecoder {
    int input = -1;
    int output = -1;

    MemoryDecoder() = default;
    MemoryDecoder(const MemoryDecoder&) = delete;
    MemoryDecoder& operator=(const MemoryDecoder&) = delete;
    ~MemoryDecoder();
};

// Opens the in-memory files and gives the program the state a fresh run
// starts with (all zero, both streams over buffers of the largest size).
bool startDecoding(MemoryDecoder& decoder, std::string& error);

// Decodes `member` of `file` into `outputFd`, an empty file open for
// writing at its start, as the program would into a new file, and fills
// `check`. A write that fails ends the member, not the process: the check
// then carries its errno and the file keeps what was written. Gives false
// with `error` only when the packed data cannot be put in memory.
bool decodeMemberInto(MemoryDecoder& decoder, const std::vector<uint8_t>& file, const ReadMember& member,
                      int outputFd, MemberCheck& check, std::string& error);

// Decodes every member of `archive` (read from `file`) in order, as one run
// of the program would, into `checks`, keeping nothing of the decoded bytes.
// Gives false with `error` only when the in-memory files fail.
bool checkMembers(const std::vector<uint8_t>& file, const ReadArchive& archive,
                  std::vector<MemberCheck>& checks, std::string& error);

// What is wrong with a member, in words ("ok" when nothing is).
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
