// Checking members without writing a file: every member of an archive is
// decoded in memory by the program's own decoders and its CRC-16 and length
// compared with its header.
#pragma once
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
    bool good = false;        // decoded, complete, and CRC and length match the header
};

// Whether the program has a decoder for `method`.
bool isDecodable(uint8_t method);

// The program's decoders set up to run in memory: two anonymous in-memory
// files for inputStream and outputStream, and the decoded bytes of the last
// member, mapped for reading. Closed when the object goes.
struct MemoryDecoder {
    int input = -1;
    int output = -1;
    const uint8_t* decoded = nullptr;  // the last member's decoded bytes
    size_t decodedLength = 0;

    MemoryDecoder() = default;
    MemoryDecoder(const MemoryDecoder&) = delete;
    MemoryDecoder& operator=(const MemoryDecoder&) = delete;
    ~MemoryDecoder();
};

// Opens the in-memory files and gives the program the state a fresh run
// starts with (all zero, both streams over buffers of the largest size).
bool startDecoding(MemoryDecoder& decoder, std::string& error);

// Decodes `member` of `file` into `check`; for a member with a decoder,
// decoder.decoded then holds its bytes until the next call. Gives false with
// `error` only when the in-memory files fail.
bool decodeInMemory(MemoryDecoder& decoder, const std::vector<uint8_t>& file, const ReadMember& member,
                    MemberCheck& check, std::string& error);

// Decodes every member of `archive` (read from `file`) in order, as one run
// of the program would, into `checks`. Gives false with `error` only when the
// in-memory files cannot be set up.
bool checkMembers(const std::vector<uint8_t>& file, const ReadArchive& archive,
                  std::vector<MemberCheck>& checks, std::string& error);

// What is wrong with a member, in words ("ok" when nothing is).
std::string verdictOf(const ReadMember& member, const MemberCheck& check);

}  // namespace selfext
