// The bulk CRC-16 sixteen bytes a step through sixteen tables ("slicing"),
// for processors without a carry-less multiply where the program's size
// does not count: the web page's module (WebAssembly has no such multiply,
// and there the byte table took about a fourth of a large member's check).
// The programs keep the byte table: each of their files carries them, and
// the tables and this loop would cost their size budgets code for a path
// that only their processors without the multiply would take.
//
// Table k holds, for each byte, the register after that byte and k zero
// bytes behind it. The register is linear in what enters it, so the CRC of
// sixteen bytes, the register added to the first two, is the sum of sixteen
// lookups, one per byte, each in the table of its distance from the end:
// sixteen independent loads a step instead of a chain of sixteen.
#include "decode/crc16.h"

static const unsigned sliceBytes = 16;
static const unsigned byteValues = 256;
static const unsigned bitsPerByte = 8;

// Table 0 is crcTable; the others are built on the first long stretch.
static uint16_t slicedTables[sliceBytes][byteValues];
static bool slicedTablesBuilt;

static void buildSlicedTables() {
    for (unsigned byte = 0; byte < byteValues; ++byte) {
        uint16_t crc = crcTable[byte];
        slicedTables[0][byte] = crc;
        for (unsigned k = 1; k < sliceBytes; ++k) {
            crc = (uint16_t)(crcTable[crc & 0xFF] ^ (crc >> bitsPerByte));
            slicedTables[k][byte] = crc;
        }
    }
    slicedTablesBuilt = true;
}

// The bytes are read one at a time, so that the loop holds for either byte
// order.
uint16_t crcOfRangeSliced(uint16_t crc, const uint8_t* from, const uint8_t* to) {
    if (!slicedTablesBuilt) buildSlicedTables();
    // Invariant: to - from >= sliceBytes, so that every step reads inside
    // the stretch.
    for (; to - from >= (long)sliceBytes; from += sliceBytes) {
        uint16_t sum = (uint16_t)(slicedTables[sliceBytes - 1][(uint8_t)(from[0] ^ crc)] ^
                                  slicedTables[sliceBytes - 2][(uint8_t)(from[1] ^ (crc >> bitsPerByte))]);
        for (unsigned i = 2; i < sliceBytes; ++i) sum ^= slicedTables[sliceBytes - 1 - i][from[i]];
        crc = sum;
    }
    for (; from != to; ++from) crc = crc16Update(crc, *from);
    return crc;
}
