// Reading the tools' archives back, for the end-to-end tests.
#include "tests/support/archive_readback.h"

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace selfext::test {

using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t markerByte = 0x1A;
const size_t memberHeaderBytes = 29;
const size_t oldStoredHeaderBytes = 25;

// Goes from the highest byte down, so the lowest address ends up least significant: 34 12 with
// count 2 gives 0x1234. A count above 4 would shift the first bytes out.
uint32_t little(const Bytes& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
}

}  // namespace

std::vector<ParsedMember> parseArchive(const Bytes& bytes, size_t offset) {
    std::vector<ParsedMember> members;
    size_t at = offset;
    for (;;) {
        EXPECT_LT(at + 1, bytes.size());
        if (at + 1 >= bytes.size()) break;
        EXPECT_EQ(bytes[at], markerByte);
        if (bytes[at + 1] == 0) {
            EXPECT_EQ(at + 2, bytes.size()) << "bytes behind the end marker";
            break;
        }
        ParsedMember member;
        member.method = bytes[at + 1];
        for (size_t i = 0; i < 13 && bytes[at + 2 + i]; ++i) member.name += static_cast<char>(bytes[at + 2 + i]);
        member.compressedSize = little(bytes, at + 15, 4);
        member.date = static_cast<uint16_t>(little(bytes, at + 19, 2));
        member.time = static_cast<uint16_t>(little(bytes, at + 21, 2));
        member.crc = static_cast<uint16_t>(little(bytes, at + 23, 2));
        size_t headerLength = member.method == 1 ? oldStoredHeaderBytes : memberHeaderBytes;
        member.unpackedSize = member.method == 1 ? member.compressedSize : little(bytes, at + 25, 4);
        member.dataOffset = at + headerLength;
        members.push_back(member);
        at = member.dataOffset + member.compressedSize;
    }
    return members;
}

std::vector<ParsedMember> parseJoined(const Bytes& joined) {
    // The archive starts right behind the program, so the program's size is its offset.
    return parseArchive(joined, readFileBytes(programPath()).size());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lineFor(const std::string& output, const std::string& name) {
    // The added line feed lets the first line match like the others; the space after the name
    // keeps "A" from matching "AB".
    std::string text = "\n" + output;
    size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    size_t from = text.find_first_not_of(' ', at + 1 + name.size());
    return text.substr(from, text.find('\n', from) - from);
}

}  // namespace selfext::test
