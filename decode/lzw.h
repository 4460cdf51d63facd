// LZW decoder for methods 8 and 9: codes of 9 up to maxWidth bits, packed
// least significant bit first into chunks of as many bytes as the width
// (doc/format.md, "Bit order" and "Methods 8 and 9").
#pragma once
#include <stdint.h>

// Decodes one member of method 9 (`isMethod9`) or method 8; gives the CRC-16
// of the bytes written to outputStream.
uint16_t decodeLzw(uint32_t compressedSize, bool isMethod9);
