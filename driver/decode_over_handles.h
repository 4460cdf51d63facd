// One member decoded on its own, outside the member walk: the seam through
// which the packing tools, the tests and the fuzz targets run the program's
// decoders, exactly as the extraction runs them. The program itself does not
// link it; its walk keeps inputStream on the archive from member to member.
#pragma once
#include <stdint.h>

// Decodes a member of `method` and `compressedSize` whose packed bytes stand
// behind `inputHandle` from its current position, into the file behind
// `outputHandle`: inputStream and outputStream set up afresh over the
// program's two buffers (inputBuffer, outputBuffer, bufferSize), which the
// caller has provided, and the output written back at the end. Gives the
// CRC-16 the decoder returned. decodeState carries over from the call before,
// as it does from member to member in a run.
uint16_t decodeOverHandles(int16_t inputHandle, int16_t outputHandle, uint8_t method, uint32_t compressedSize);
