// The CRC-16 tables and the bulk CRC of a stretch of bytes.
#include "decode/decode_state.h"

uint16_t crcSlices[crcSliceCount][256];

// Runs before main (and before any test or harness): every decoder may rely
// on the tables without a check per member.
__attribute__((constructor)) static void buildCrcSlices() {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int round = 0; round < 8; ++round)
            value = value & 1 ? (value >> 1) ^ crcPolynomialReflected : value >> 1;
        crcSlices[0][i] = (uint16_t)value;
    }
    for (unsigned k = 1; k < crcSliceCount; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t previous = crcSlices[k - 1][i];
            crcSlices[k][i] = (uint16_t)((previous >> 8) ^ crcSlices[0][previous & 0xFF]);
        }
}

uint16_t crcOfRange(uint16_t crc, const uint8_t* from, const uint8_t* to) {
    // Eight bytes a step: the register's two bytes meet the first two data
    // bytes, and every byte of the step is looked up in the slice that
    // carries it past the bytes still to come.
    while (to - from >= (long)crcSliceCount) {
        crc = (uint16_t)(crc ^ from[0] ^ (from[1] << 8));
        crc = (uint16_t)(crcSlices[7][crc & 0xFF] ^ crcSlices[6][crc >> 8] ^ crcSlices[5][from[2]] ^
                         crcSlices[4][from[3]] ^ crcSlices[3][from[4]] ^ crcSlices[2][from[5]] ^
                         crcSlices[1][from[6]] ^ crcSlices[0][from[7]]);
        from += crcSliceCount;
    }
    for (; from != to; ++from) crc = crc16Update(crc, *from);
    return crc;
}
