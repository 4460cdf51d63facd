// The CRC-16 that every member carries over its unpacked bytes: polynomial
// 0x8005 in reflected form, register starting at 0, no final inversion
// (doc/format.md, "Check value"). The packing tools take it from here too.
// Byte by byte through a table for the decoders' single bytes, and in bulk
// over a stretch of the output buffer for everything else.
#pragma once
#include <stdint.h>

#include "format/archive_format.h"

// Entry i is the register after shifting i right through eight rounds of the
// polynomial. It is built before main runs, into zeroed storage, so that
// none of its 512 bytes stands in the program file.
extern uint16_t crcTable[256];

inline uint16_t crc16Update(uint16_t crc, uint8_t byte) {
    return (uint16_t)(crcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

// The register after the bytes [from, to).
uint16_t crcOfRange(uint16_t crc, const uint8_t* from, const uint8_t* to);

// The same, sixteen bytes a step through sixteen tables
// (decode/crc16_sliced.cpp): crcOfRange's path in the web page's module.
uint16_t crcOfRangeSliced(uint16_t crc, const uint8_t* from, const uint8_t* to);

// How crcOfRange takes a long stretch: through the byte table, or folded 64
// bytes a step with the carry-less multiply (PCLMULQDQ). The first long
// stretch sets crcPath to fastestCrcPath(); the tests set it to every path
// up to that one in turn, so that a machine with the fold checks the table
// as well.
enum CrcPath : uint8_t { crcPathNotAsked, crcPathTable, crcPathFold };
extern CrcPath crcPath;
// Asks the processor which paths it has (and prepares the folding factors).
CrcPath fastestCrcPath();
