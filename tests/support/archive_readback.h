// Test support for the tools' end-to-end tests: reading the archives they
// write with a small header parser of the tests' own, so that what a tool
// reports is checked against an independent reading, and finding lines in
// what the tools print.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace selfext::test {

struct ParsedMember {
    std::string name;
    int method = 0;
    uint32_t compressedSize = 0;
    uint16_t date = 0, time = 0, crc = 0;
    uint32_t unpackedSize = 0;
    size_t dataOffset = 0;
};

// The members of the archive at `offset`, which must end with the end marker.
std::vector<ParsedMember> parseArchive(const std::vector<uint8_t>& bytes, size_t offset);

// The members of a self-extracting file made from the built-in program.
std::vector<ParsedMember> parseJoined(const std::vector<uint8_t>& joined);

bool contains(const std::string& text, const std::string& part);

// What follows `name` on the line of `output` that starts with it, without
// the spaces in front; empty when there is no such line.
std::string lineFor(const std::string& output, const std::string& name);

}  // namespace selfext::test
