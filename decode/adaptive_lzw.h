// Adaptive LZW decoder for method 10: a bit stream of growing width, two
// coding modes chosen by the share of phrases among the last 500 codes, and a
// dictionary of 7935 phrases whose entries are reused by age once it is full
// (doc/format.md, "Bit order" and "Method 10").
#pragma once
#include <stdint.h>

#include "format/archive_format.h"

static const uint16_t adaptiveTableLength = adaptiveDictionarySize + 1;  // index 0 unused

// The next n bits (1 to 13) of the member's bit stream, least significant first.
uint16_t readBits(uint8_t n);
// The entry to replace once the dictionary is full; lowers ages as it looks
// and moves clockHand to where it stopped.
uint16_t findReusableCode(uint8_t* ageTable, uint16_t& clockHand);
// Decodes one member; gives the CRC-16 of the bytes written to outputStream.
uint16_t decodeAdaptiveLzw(int32_t compressedSize);
