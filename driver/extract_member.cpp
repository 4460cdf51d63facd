// Extraction of one member, in the order the user sees it: refusal by
// method, the question about an existing file, creation, the member line,
// the decoder, the verdict, then flush, date and time, close.
#include "driver/extract_member.h"

#include "console/console.h"
#include "console/progress_meter.h"
#include "decode/adaptive_lzw.h"
#include "decode/stored.h"
#include "decode/lzw.h"
#include "driver/program_start.h"
#include "platform/platform.h"

void memberNameOf(const MemberHeader& header, char* memberName) {
    unsigned start = 0, length = 0;
    while (length < sizeof header.name && header.name[length] != 0) {
        char c = header.name[length++];
        if (c == ':' || c == '\\' || c == '/') start = length;
    }
    unsigned i = 0;
    for (unsigned from = start; from < length; ++from) memberName[i++] = header.name[from];
    memberName[i] = 0;
}

uint16_t decodeMember(uint8_t method, uint32_t compressedSize) {
    switch (method) {
    case methodStoredOld:
    case methodStored: return copyStored(compressedSize);
    case methodLzwWithRuns: return decodeLzw(compressedSize, false);
    case methodLzw: return decodeLzw(compressedSize, true);
    default: return decodeAdaptiveLzw((int32_t)compressedSize);
    }
}

// What openOutput gives when the answer to the question was no.
static const int16_t passedOver = -2;

// The member's output file: created where the name is free; where a file
// stands there, emptied after the answer Y or y. -1 when it cannot be had.
// The creation comes first, as it fails wherever anything stands at the
// name: a free name, the common case, costs one system call, and a file that
// comes to stand there after the look is never written through. Only a
// failed creation looks at the name, and the question is asked where the
// look finds a file, as it would have been had the look come first; where
// it finds none, the creation failed for another reason.
static int16_t openOutput(const char* memberName) {
    int16_t created = platformCreate(memberName);
    if (created >= 0) return created;
    int existing = platformFileAtName(memberName, inputStream.handle);
    if (existing == nameMissing) return -1;
    writeName(memberName);
    writeText(" exists.  Overwrite it? ");
    int key = platformReadKey();
    writeChar(key);
    writeChar('\n');
    if (key != 'y' && key != 'Y') return passedOver;
    // The walk is still reading the program's own file: emptying it would
    // lose the members behind this one, so it is never opened for writing.
    return existing == sameFile ? -1 : platformReplace(memberName);
}

void extractMember(const MemberHeader& header) {
    char memberName[sizeof header.name + 1];
    memberNameOf(header, memberName);
    if (header.method > highestKnownMethod) {
        writeText("Unable to extract ");
        writeName(memberName);
        writeText("unfamiliar packing type.\n");
        return;
    }
    if (!hasDecoder(header.method)) {
        writeText("Illegal packtype in ");
        writeName(memberName);
        writeText(" for self-extract.\n");
        return;
    }
    int16_t handle = openOutput(memberName);
    if (handle == passedOver) return;
    if (handle < 0) {
        writeText("Unable to open ");
        writeName(memberName);
        writeLine("");
        return;
    }
    attachStream(outputStream, handle, outputBuffer, bufferSize);
    writeText("Extracting ");
    writeName(memberName);
    writeText(" - ");
    writeText(meterEmptyBar);

    uint16_t crc = decodeMember(header.method, header.compressedSize);
    writeLine(crc == header.crc ? "finished." : "CRC mismatch, file damaged.");
    stream::flush(outputStream);
    platformSetDosTime(handle, header.date, header.time);
    platformClose(handle);
}
