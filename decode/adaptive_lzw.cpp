// PLACEHOLDER until the method 10 decoder lands: decodes nothing.
#include "decode/adaptive_lzw.h"
#include "decode/decode_state.h"
uint16_t readBits(uint8_t) { return 0; }
uint16_t findReusableCode(uint8_t*, uint16_t&) { return 1; }
uint16_t decodeAdaptiveLzw(int32_t) { decodeState.runningCrc = 0; return 1; }
