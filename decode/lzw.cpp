// PLACEHOLDER until the method 8/9 decoder lands: decodes nothing.
#include "decode/lzw.h"
#include "decode/decode_state.h"
int16_t readCode(uint8_t) { return -1; }
uint16_t decodeLzw(uint32_t, bool) { decodeState.runningCrc = 0; return 1; }
