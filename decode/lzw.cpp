// LZW decoder for methods 8 and 9.
//
// Codes of 9 bits up to a maximum width come in chunks of as many bytes as
// the width; a chunk holds codes of one width only, and a clear code or a
// width change skips the rest of it. The tables (32 KB) are locals of one
// call; only the 256 byte slots and slot 256 are set up, so a member costs
// nothing before its first code.
//
// A string is gathered from its last byte to its first by following the
// prefix chain. Its last eight bytes are shifted into a 64-bit word, which
// holds the whole of most strings and goes to the output buffer in one
// store; the bytes before them fill stringStack from its high end downwards.
// The output's CRC is not taken byte by byte but in bulk, eight bytes a
// step, over the stretch of the output buffer written since the last time.
//
// Damaged data may chain through slots not assigned since the last clear, or
// round in a loop. Valid data keeps every chain running strictly downwards
// through slots of the current table, and such a walk needs no check per
// byte: its length is below the stack size by construction. So the decoder
// notes, once per new entry, the lowest slot whose entry breaks that rule
// (`suspectFrom`); only a walk that starts at or above it takes the checked
// walk, which ends the member at an unassigned slot or when the stack would
// overflow (which a loop always reaches). The member's CRC then reports the
// damage.
#include "decode/lzw.h"

#include "console/console.h"
#include "console/progress_meter.h"
#include "decode/decode_state.h"
#include "decode/run_length.h"
#include "driver/program_start.h"
#include "stream/buffered_stream.h"

#include <string.h>

// The strings copied to the output are a few bytes long on average; a call
// of memcpy for each, which GCC would put in place of the copy loops, costs
// more than the copy.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

static const int16_t endOfCodes = -1;
static const uint16_t clearCode = 256;
static const uint16_t firstFreeSlot = 257;
static const uint16_t byteCodes = 256;
static const uint8_t initialWidth = 9;
static const uint16_t initialWidthLimit = 511;
// Method 9's fixed width, and the widest that method 8's leading byte may ask for.
static const int16_t largestWidth = 13;
static const uint16_t tableSize = 8192;
static const uint8_t bitsPerByte = 8;
// The bytes of a string's end that are gathered in a register.
static const unsigned tailCapacity = 8;

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the tail word is stored with its first byte lowest"
#endif

struct LzwTables {
    uint16_t prefixTable[tableSize];
    uint8_t suffixTable[tableSize];
    uint8_t stringStack[tableSize];
};

// One decoded string: `tailLength` bytes at its end in `tail`, its first
// byte lowest, and the bytes before them at [front, frontEnd) on the stack.
struct GatheredString {
    uint64_t tail;
    unsigned tailLength;
    uint8_t* front;
    uint8_t* frontEnd;
};

// A chunk comes straight out of the input buffer while the buffer holds
// it all, as readBlock would take it, without the call; otherwise through
// readBlock, which refills.
static inline uint16_t fetchChunk(uint8_t* chunk, uint16_t count) {
    uint16_t left = inputStream.readLeft;
    if (left < count) return readBlock(inputStream, chunk, count);
    const uint8_t* source = inputStream.end - left;
    for (unsigned i = 0; i < count; ++i) chunk[i] = source[i];
    inputStream.readLeft = (uint16_t)(left - count);
    return count;
}

static inline int16_t nextCode(uint8_t width) {
    DecodeState& state = decodeState;
    if (state.bitOffset >= state.bitsAvailable) {
        if (state.remaining <= 0) return endOfCodes;
        uint16_t wanted = state.remaining < width ? (uint16_t)state.remaining : width;
        uint16_t got = fetchChunk(state.chunk, wanted);
        state.remaining -= got;
        if (got == 0) {
            state.bitsAvailable = 0;
            return endOfCodes;
        }
        state.bitOffset = 0;
        // A code may start only where it still lies wholly inside the bytes
        // delivered; the first code of a chunk is taken in any case.
        state.bitsAvailable = (int16_t)(bitsPerByte * got - (width - 1));
    }
    // bitOffset < 8 * (chunk length) - width + 1 with a chunk length of at
    // most 13, so the code's last bit lies in chunk[12] at the furthest; a
    // code of 9 to 13 bits always reaches into the byte after its first.
    unsigned first = state.bitOffset / bitsPerByte;
    unsigned shift = state.bitOffset % bitsPerByte;
    unsigned last = (state.bitOffset + width - 1u) / bitsPerByte;
    uint32_t bits = (uint32_t)state.chunk[first] >> shift;
    bits |= (uint32_t)state.chunk[first + 1] << (bitsPerByte - shift);
    if (last > first + 1) bits |= (uint32_t)state.chunk[first + 2] << (2 * bitsPerByte - shift);
    state.bitOffset = (uint8_t)(state.bitOffset + width);
    return (int16_t)(bits & ((1u << width) - 1u));
}

int16_t readCode(uint8_t width) { return nextCode(width); }

// Copies a string into the buffer, which has room for it.
static inline void copyBytes(const uint8_t* bytes, uint16_t length) {
    uint8_t* destination = writePosition(outputStream);
    for (unsigned done = 0; done < length; ++done) destination[done] = bytes[done];
    advanceWrite(outputStream, length);
}

// The plain bytes at the front of a string for the run-length stage: the
// count up to the first marker.
static inline uint16_t plainLength(const uint8_t* bytes, uint16_t length) {
    uint16_t count = 0;
    while (count < length && bytes[count] != runMarker) ++count;
    return count;
}

// Method 9: the string goes to the file as it is.
static inline void outputPlain(OutputCursor& cursor, const uint8_t* bytes, const uint8_t* end) {
    uint16_t length = (uint16_t)(end - bytes);
    if (outputStream.writeRoom >= length) {
        copyBytes(bytes, length);
        return;
    }
    settleCrc(cursor);
    for (; bytes != end; ++bytes) emitByte(*bytes);
    cursor.crcFrom = writePosition(outputStream);
}

// Method 8: the string passes the run-length stage. Its plain bytes up to
// the first marker are copied like method 9's; from a marker on, or while a
// count is awaited, or when the buffer is nearly full, expandRun takes over.
static inline void outputExpanded(OutputCursor& cursor, const uint8_t* bytes, const uint8_t* end) {
    uint16_t length = (uint16_t)(end - bytes);
    if (!decodeState.runPending && outputStream.writeRoom >= length) {
        uint16_t plain = plainLength(bytes, length);
        if (plain != 0) {
            copyBytes(bytes, plain);
            decodeState.lastByte = bytes[plain - 1];
            bytes += plain;
        }
        if (bytes == end) return;
    }
    settleCrc(cursor);
    for (; bytes != end; ++bytes) expandRun(*bytes);
    cursor.crcFrom = writePosition(outputStream);
}

// True when one of the `length` low bytes of `word` is the run marker; the
// bytes above them are 0 and never match.
static inline bool holdsMarker(uint64_t word) {
    const uint64_t ones = 0x0101010101010101u;
    uint64_t flipped = word ^ (ones * runMarker);
    return ((flipped - ones) & ~flipped & (ones << 7)) != 0;
}

// The common case in one store: a string wholly in the tail word, room for
// the eight bytes the store writes, and for method 8 no run to expand. The
// bytes stored past the string's end lie beyond the write position, where
// nothing is pending (the decoder only appends) and the next string
// overwrites them.
static inline bool storeTail(const GatheredString& string, bool withRuns) {
    if (string.front != string.frontEnd || outputStream.writeRoom < tailCapacity) return false;
    if (withRuns) {
        if (decodeState.runPending || holdsMarker(string.tail)) return false;
        decodeState.lastByte = (uint8_t)(string.tail >> (bitsPerByte * (string.tailLength - 1)));
    }
    memcpy(writePosition(outputStream), &string.tail, tailCapacity);
    advanceWrite(outputStream, (uint16_t)string.tailLength);
    return true;
}

// Any other string is laid out whole on the stack first: the tail word goes
// right behind the front bytes, into the stack's last eight bytes.
static inline void outputString(OutputCursor& cursor, const GatheredString& string, bool withRuns) {
    if (storeTail(string, withRuns)) return;
    memcpy(string.frontEnd, &string.tail, tailCapacity);
    const uint8_t* end = string.frontEnd + string.tailLength;
    if (withRuns)
        outputExpanded(cursor, string.front, end);
    else
        outputPlain(cursor, string.front, end);
}

// The walk for a chain that may be damaged: every slot is checked to be
// assigned in the current table, and one stack byte is kept for the
// string's first byte. False when the chain cannot be followed.
static bool walkChecked(const LzwTables& tables, uint16_t& code, GatheredString& string, uint16_t nextFree) {
    const uint8_t* floor = tables.stringStack + 1;
    while (code >= byteCodes) {
        if (code >= nextFree || string.front <= floor) return false;
        *--string.front = tables.suffixTable[code];
        code = tables.prefixTable[code];
    }
    return true;
}

// The walk for a sound chain: below suspectFrom every entry's prefix lies
// below its own slot, so the chain falls strictly to a byte code within
// 8192 - 257 steps and the stack, less the tail's eight bytes, holds it.
static inline void walkSound(const LzwTables& tables, uint16_t& code, GatheredString& string) {
    // A full-width index keeps the zero extension off the chain of loads.
    unsigned walk = code;
    while (walk >= byteCodes && string.tailLength < tailCapacity) {
        string.tail = string.tail << bitsPerByte | tables.suffixTable[walk];
        string.tailLength++;
        walk = tables.prefixTable[walk];
    }
    while (walk >= byteCodes) {
        *--string.front = tables.suffixTable[walk];
        walk = tables.prefixTable[walk];
    }
    code = (uint16_t)walk;
}

// The string's first byte goes in front of all the others.
static inline void addFirstByte(GatheredString& string, uint8_t firstByte) {
    if (string.front == string.frontEnd && string.tailLength < tailCapacity) {
        string.tail = string.tail << bitsPerByte | firstByte;
        string.tailLength++;
    } else {
        *--string.front = firstByte;
    }
}

struct LzwCoder {
    uint16_t tableLimit;   // no slot at or above it is ever assigned
    uint16_t widthLimit;   // the width grows once nextFree passes it
    uint16_t nextFree;     // the next slot to assign
    uint16_t suspectFrom;  // walks from here up are checked
    int16_t maxWidth;
    uint8_t codeWidth;
};

static void startTable(LzwCoder& coder, uint16_t nextFree) {
    coder.codeWidth = initialWidth;
    coder.widthLimit = initialWidthLimit;
    coder.nextFree = nextFree;
    coder.suspectFrom = tableSize;
}

// Enters previous + firstByte and widens the codes when the slots of the
// current width are used up. A slot other than the clear code's own whose
// prefix does not lie below it (or is the clear code's slot, whose entry
// may point anywhere) marks the start of the checked region.
static inline void addEntry(LzwTables& tables, LzwCoder& coder, uint16_t previous, uint8_t firstByte) {
    uint16_t slot = coder.nextFree;
    if (slot >= coder.tableLimit) return;
    tables.prefixTable[slot] = previous;
    tables.suffixTable[slot] = firstByte;
    if ((previous >= slot || previous == clearCode) && slot != clearCode && slot < coder.suspectFrom)
        coder.suspectFrom = slot;
    coder.nextFree = (uint16_t)(slot + 1);
    if (coder.nextFree <= coder.widthLimit) return;
    decodeState.bitsAvailable = 0;
    coder.codeWidth++;
    coder.widthLimit = coder.codeWidth == coder.maxWidth ? coder.tableLimit
                                                        : (uint16_t)((1u << coder.codeWidth) - 1u);
}

static void decodeCodes(LzwTables& tables, ProgressMeter& meter, int16_t maxWidth, bool withRuns) {
    LzwCoder coder;
    coder.maxWidth = maxWidth;
    // A width of 8 or less leaves no slot above the byte codes to assign.
    coder.tableLimit = maxWidth < 0 ? 0 : (uint16_t)(1u << maxWidth);
    startTable(coder, firstFreeSlot);
    for (unsigned x = 0; x < byteCodes; ++x) tables.suffixTable[x] = (uint8_t)x;
    // Slot 256 is reachable only from damaged data; defined, it keeps the
    // checked walk inside the table before the first clear code.
    tables.prefixTable[clearCode] = 0;
    tables.suffixTable[clearCode] = 0;

    int16_t code = nextCode(initialWidth);
    if (code < 0) return;
    OutputCursor cursor = startOutput();
    uint8_t* const tailPlace = tables.stringStack + tableSize - tailCapacity;
    uint16_t previousCode = (uint16_t)code;
    uint8_t firstByte = (uint8_t)code;
    GatheredString string = {firstByte, 1, tailPlace, tailPlace};
    outputString(cursor, string, withRuns);
    code = nextCode(coder.codeWidth);
    bool more = code >= 0;

    while (more) {
        if (code == clearCode) {
            startTable(coder, clearCode);
            decodeState.bitsAvailable = 0;
            code = nextCode(initialWidth);
            if (code < 0) {
                update(meter, decodeState.remaining);
                break;
            }
        }
        uint16_t incoming = (uint16_t)code;
        uint16_t walk = incoming;
        string = {0, 0, tailPlace, tailPlace};
        if (walk >= coder.nextFree) {
            string.tail = firstByte;
            string.tailLength = 1;
            walk = previousCode;
            if (walk >= coder.nextFree) {
                walk = 0;
                more = false;
            }
        }
        if (walk >= coder.suspectFrom || walk == clearCode) {
            if (!walkChecked(tables, walk, string, coder.nextFree)) break;
        } else {
            walkSound(tables, walk, string);
        }
        firstByte = (uint8_t)walk;
        addFirstByte(string, firstByte);
        outputString(cursor, string, withRuns);

        addEntry(tables, coder, previousCode, firstByte);
        previousCode = incoming;
        code = nextCode(coder.codeWidth);
        if (code < 0) more = false;
        update(meter, decodeState.remaining);
    }
    settleCrc(cursor);
    finish(meter);
}

uint16_t decodeLzw(uint32_t compressedSize, bool isMethod9) {
    int16_t maxWidth = largestWidth;
    decodeState.bitOffset = 0;
    decodeState.bitsAvailable = 0;
    decodeState.runPending = 0;
    decodeState.runningCrc = 0;
    setRemaining((int32_t)compressedSize);
    if (!isMethod9) {
        if (decodeState.remaining > 0) {
            maxWidth = readCompressedByte();
        } else {
            maxWidth = -1;
            decodeState.remaining--;
        }
        if (maxWidth > largestWidth) {
            writeText("packed with too many bits (");
            writeNumber(maxWidth);
            writeText(")");
            return decodeState.runningCrc;
        }
    }
    ProgressMeter meter;
    start(meter, (int32_t)compressedSize);
    LzwTables tables;
    decodeCodes(tables, meter, maxWidth, !isMethod9);
    return decodeState.runningCrc;
}
