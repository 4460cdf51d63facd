// Extraction of one member: refusal by method, the overwrite prompt, the
// member's line, the decoder, the CRC verdict, the date and time.
#pragma once
#include <stdint.h>

#include "driver/member_walk.h"
#include "format/archive_format.h"

// The member name: the header's name up to its first NUL (at most 13 bytes),
// cut to what follows its last colon, backslash or slash. `memberName` must
// hold 14 bytes.
void memberNameOf(const MemberHeader& header, char* memberName);

// Whether the program has a decoder for `method`: the stored methods 1 and
// 2, LZW 8 and 9, and adaptive LZW 10.
inline bool hasDecoder(uint8_t method) {
    return method == methodStoredOld || method == methodStored || method == methodLzwWithRuns ||
           method == methodLzw || method == methodAdaptiveLzw;
}

// Runs the decoder of `method` from inputStream to outputStream, both set
// up by the caller; gives the CRC-16 of what it wrote. The last bytes stay
// in outputStream's buffer until the caller flushes it.
uint16_t decodeMember(uint8_t method, uint32_t compressedSize);
void extractMember(const MemberHeader& header);
