// The numbers of the archive format and of the program's configuration
// block, for every tool that writes or reads them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace selfext::format {

// Member headers. Method 1's header lacks the final unpacked-size field.
const uint8_t kHeaderMarker = 0x1A;
const uint8_t kEndMethod = 0;  // 0x1A 0x00 ends the archive
const uint8_t kMethodStoredOld = 1;
const uint8_t kMethodStored = 2;
const uint8_t kMethodLzwWithRuns = 8;
const uint8_t kMethodLzw = 9;
const uint8_t kMethodAdaptiveLzw = 10;
const size_t kHeaderLength = 29;
const size_t kOldStoredHeaderLength = 25;
const size_t kEndMarkerLength = 2;
const size_t kNameField = 13;  // a name of up to 12 bytes and its NUL
const size_t kNameOffset = 2;
const size_t kCompressedSizeOffset = 15;
const size_t kDateOffset = 19;
const size_t kTimeOffset = 21;
const size_t kCrcOffset = 23;
const size_t kUnpackedSizeOffset = 25;

// The configuration block: the archive's offset, then the joined file's name.
const size_t kOffsetField = 4;
const size_t kConfigLength = kOffsetField + kNameField;
const size_t kLongestName = 12;

}  // namespace selfext::format
