// The numbers of the archive format and of the program's configuration
// block, defined once for the program and for the tools that write and read
// what it reads. doc/format.md describes the format these numbers belong to;
// each section below names the part of it that it follows.
//
// Plain constants with internal linkage and no code, so that the program,
// built without the C++ runtime, includes this header as it is.
#pragma once
#include <stdint.h>

// --- Member headers (doc/format.md, "Member headers") -----------------------
// Every member starts with a header; a marker and method 0 end the archive.
static const uint8_t headerMarker = 0x1A;
static const uint8_t methodEndOfArchive = 0;
static const uint8_t methodStoredOld = 1;
static const uint8_t methodStored = 2;
static const uint8_t methodLzwWithRuns = 8;
static const uint8_t methodLzw = 9;
static const uint8_t methodAdaptiveLzw = 10;
// Methods above this one are refused with their own message; those at or
// below it that are not listed above, with another.
static const uint8_t highestKnownMethod = 10;

// Field offsets; multi-byte fields are little-endian. Method 1's header ends
// before the unpacked size: its member's size is its packed size.
static const unsigned markerOffset = 0;
static const unsigned methodOffset = 1;
static const unsigned nameOffset = 2;
static const unsigned nameFieldLength = 13;  // a name of up to 12 bytes and its NUL
static const unsigned longestName = nameFieldLength - 1;
static const unsigned compressedSizeOffset = 15;
static const unsigned dateOffset = 19;
static const unsigned timeOffset = 21;
static const unsigned crcOffset = 23;
static const unsigned unpackedSizeOffset = 25;
static const unsigned oldStoredHeaderLength = 25;
static const unsigned headerLength = 29;
static const unsigned endMarkerLength = 2;  // the marker and method 0

static_assert(nameOffset + nameFieldLength == compressedSizeOffset, "the name is followed by the packed size");
static_assert(compressedSizeOffset + 4 == dateOffset && dateOffset + 2 == timeOffset &&
                  timeOffset + 2 == crcOffset && crcOffset + 2 == oldStoredHeaderLength,
              "size, date, time and CRC follow one another");
static_assert(unpackedSizeOffset == oldStoredHeaderLength && unpackedSizeOffset + 4 == headerLength,
              "the unpacked size is the last field, and the one that method 1 lacks");

// --- CRC-16 (doc/format.md, "Check value") ----------------------------------
// Polynomial x^16 + x^15 + x^2 + 1 (0x8005) with its bits reflected, as the
// register shifts right; it starts at 0 and is stored as it ends.
static const uint16_t crcPolynomialReflected = 0xA001;

// --- Run-length coding (doc/format.md, "Run-length coding") ----------------
// Methods 8 and 10 code repeats with this marker: a byte, the marker and a
// count n from 1 to 255 stand for n copies of the byte in all; the marker
// and a count of 0 stand for the marker byte itself.
static const uint8_t runMarker = 0x90;
static const unsigned longestRun = 255;  // the largest count a byte holds

// --- LZW of methods 8 and 9 (doc/format.md, "Methods 8 and 9") ------------
// Both LZW formats take a code's bits from the lowest bit of each byte up
// (doc/format.md, "Bit order").
static const uint16_t lzwClearCode = 256;
static const uint16_t lzwFirstFreeSlot = 257;  // the first entry after the byte codes and the clear code
static const uint8_t lzwInitialWidth = 9;
static const uint8_t lzwLargestWidth = 13;  // method 9's width, and the most method 8's first byte may ask for
// A chunk of codes of one width holds eight of them: as many bytes as bits per code.
static const unsigned lzwCodesPerChunk = 8;

// --- Adaptive LZW of method 10 (doc/format.md, "Method 10") ---------------
// Phrase codes 1 to adaptiveDictionarySize; in literal mode a flag bit comes
// before each code, and a literal's field is adaptiveLiteralBits wide.
static const uint16_t adaptiveDictionarySize = 7935;
static const uint8_t adaptiveLiteralBits = 8;
static const uint8_t adaptiveInitialWidth = 1;
static const uint8_t adaptiveLargestWidth = 13;
// In code mode a field v stands for the code v - codeModeOffset: the literals
// 0xFF down to 0x00 below it, the end code at it, the phrases above it.
static const uint16_t codeModeOffset = 256;
static const int16_t adaptiveEndCode = 0;
// The mode follows the kinds of the last modeHistoryLength codes: code mode
// while at least codeModePhraseCount of them were phrases.
static const uint16_t modeHistoryLength = 500;
static const uint16_t codeModePhraseCount = 375;
// Ages that decide which entry a full dictionary reuses.
static const uint8_t ageAssigned = 2;
static const uint8_t ageUsed = 4;

// --- Configuration block (doc/format.md, "Configuration block") -----------
// The archive's offset in the joined file, then the file's own name. Before
// joining the block holds the placeholder below, by which the joining tool
// finds it; the placeholder stands exactly once in the program file.
static const unsigned archiveOffsetFieldLength = 4;
static const unsigned configBlockLength = archiveOffsetFieldLength + nameFieldLength;
static const uint32_t unjoinedArchiveOffset = 0xFFFFFFFFu;
// The placeholder's name field: all 13 bytes, with no NUL.
static constexpr char unjoinedOwnName[nameFieldLength + 1] = "<SELFEXTSTUB>";
// A name field whose first byte is a NUL (an empty name, which no file is
// run under) marks a file made to run under any name: the program opens its
// own file through the system. The name the file was made under follows in
// the field's other 12 bytes, ended by a NUL where it is shorter; where the
// system cannot say which file is running, it is opened as in any file.
static const unsigned anyNameMarkOffset = 0;
static const uint8_t anyNameMark = 0;
static const unsigned anyNameStoredNameOffset = 1;
