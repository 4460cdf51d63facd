// Adaptive LZW decoder for method 10: a bit stream of growing width, two
// coding modes chosen by the share of phrases among the last 500 codes, and a
// dictionary of 7935 phrases whose entries are reused by age once it is full
// (doc/format.md, "Bit order" and "Method 10").
#pragma once
#include <stdint.h>

#include "format/archive_format.h"

static const uint16_t adaptiveTableLength = adaptiveDictionarySize + 1;  // index 0 unused

// Decodes one member; gives the CRC-16 of the bytes written to outputStream.
uint16_t decodeAdaptiveLzw(int32_t compressedSize);
