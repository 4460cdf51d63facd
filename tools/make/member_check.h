// Checking members without writing a file: every member of an archive is
// decoded in memory by the program's own decoders and its CRC-16 and length
// compared with its header.
#pragma once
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

// Decodes every member of `archive` (read from `file`) in order, as one run
// of the program would, into `checks`. Gives false with `error` only when the
// in-memory files cannot be set up.
bool checkMembers(const std::vector<uint8_t>& file, const ReadArchive& archive,
                  std::vector<MemberCheck>& checks, std::string& error);

}  // namespace selfext
