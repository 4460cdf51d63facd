// Entry points of the program that only the tests call: pieces of the
// decoders and of the meter that the program runs inline inside its loops,
// offered on their own so that a test can drive them step by step.
#pragma once
#include <stdint.h>

#include "console/progress_meter.h"

// Method 10 (decode/adaptive_lzw.cpp): the next n bits (1 to 13) of the
// member's bit stream, least significant first, from DecodeState's bit
// buffer and inputStream.
uint16_t readBits(uint8_t n);
// Method 10: the entry to replace once the dictionary is full; lowers ages as
// it looks and moves clockHand to where it stopped.
uint16_t findReusableCode(uint8_t* ageTable, uint16_t& clockHand);

// The meter's check once per code: a tick when `remaining` has fallen to the
// next threshold. The LZW decoders make the same comparison inline.
namespace meter {
inline void update(ProgressMeter& meter, int32_t remaining) {
    if (remaining > meter.threshold) return;
    drawTick(meter);
}
}  // namespace meter
