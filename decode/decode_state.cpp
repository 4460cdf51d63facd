// Storage of the decoding state that the decoders share.
#include "decode/decode_state.h"

DecodeState decodeState;
