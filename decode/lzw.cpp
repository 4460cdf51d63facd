// LZW decoder for methods 8 and 9.
//
// Codes of 9 bits up to a maximum width come in chunks of as many bytes as
// the width; a chunk holds codes of one width only, and a clear code or a
// width change skips the rest of it. The tables belong to one call (a local,
// or static storage on MS-DOS: DECODER_TABLES); only the 256 byte slots,
// their strings and slot 256 are set up, so a member costs little before its
// first code.
//
// Every decoded string is also kept in a history window, and each code
// remembers where in the window its string last stood (`place`): a new
// entry is the previous string and the first byte after it, so it stands
// right there, and every code sent again moves its place to the new copy.
// A string whose place is still in the window is copied from it, sixteen
// bytes a step, instead of being gathered byte by byte along its prefix
// chain. A byte code is a string too: its place is its byte among the 256
// byte values kept at the window's end, so the copy needs no branch of its
// own (on binary data most codes are bytes, and that branch went either way
// at random). The window slides by copying its last stretch to its start
// and moving every place with it; a place whose copy has left the window is
// marked gone, and its code takes the chain walk, as does any code in the
// part of the table that damaged data may have tangled.
//
// Damaged data may chain through slots not assigned since the last clear, or
// round in a loop. Valid data keeps every chain running strictly downwards
// through slots of the current table. So the decoder notes, once per new
// entry, the lowest slot whose entry breaks that rule (`suspectFrom`). Below
// it every chain is sound, and the string a place points at is the code's
// chain; from there up, and for slot 256 (whose place is kept gone), only
// the checked walk is taken, which ends the member at an unassigned slot or
// when the stack would overflow (which a loop always reaches). The member's
// CRC then reports the damage.
#include "decode/lzw.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "console/console.h"
#include "console/progress_meter.h"
#include "decode/bounds.h"
#include "decode/decode_state.h"
#include "decode/invariant.h"
#include "decode/output_sink.h"
#include "decode/run_length.h"
#include "format/archive_format.h"
#include "stream/program_streams.h"

// The code numbers and widths are the format's (format/archive_format.h).
static const int endOfCodes = -1;
static const uint16_t byteCodes = 256;
static const uint16_t initialWidthLimit = (1u << lzwInitialWidth) - 1;
static const uint16_t tableSize = 1u << lzwLargestWidth;
static const uint8_t bitsPerByte = 8;
// The window slides once a string would start past windowSlideAt, keeping
// its last windowKeep bytes; it has room behind that point for the longest
// string (the stack's size) and the wide copy's overrun. Behind that room
// stand the 256 byte values, each the string of its byte code, with the
// copy's overrun after them. A longer window keeps more places in it and
// slides less often: with 96 KB instead of 112 KB method 9 took 3% longer.
static const uint32_t windowSlideAt = 114688;
static const uint32_t windowKeep = 32768;
static const uint32_t byteStrings = windowSlideAt + tableSize + copySlack;
static const uint32_t windowSize = byteStrings + byteCodes + copySlack;
// A place: the string's offset in the window above its length, or a
// negative value once the string has left the window.
static const unsigned placeLengthBits = 14;
static const uint32_t placeLengthMask = (1u << placeLengthBits) - 1;
static const int32_t placeGone = -1;

struct LzwTables {
    int32_t place[tableSize];
    uint16_t prefixTable[tableSize];
    uint8_t suffixTable[tableSize];
    uint8_t stringStack[tableSize];
    uint8_t window[windowSize];
};

// The slide copies the last windowKeep bytes to the start: a string starts
// past windowSlideAt when it happens, so the two stretches do not overlap.
static_assert(windowSlideAt >= 2 * windowKeep, "the stretch kept and its copy are apart when the window slides");
static_assert(tableSize + 1 <= placeLengthMask, "a place holds the length of the longest string and one more");
static_assert(windowSize <= INT32_MAX >> placeLengthBits, "a place in the window is not negative");
static_assert(sizeof(LzwTables) <= decoderTableBudget, "the tables fit the decoders' stack budget");

// The bit reader: scalar locals of the decoding call, so that the byte
// stores of the copies cannot make the compiler reload them. A whole chunk
// is read where it stands in the input buffer while the buffer holds it and
// the three bytes that a code's word load may take past it; otherwise, and
// always for a chunk cut short at the end of the data, it is copied into
// DecodeState's chunk, which has that room.
//
// Only one byte of an earlier chunk can ever count: a chunk cut short to
// one byte still yields its first code, whose upper bits come from the
// byte that stood second in the chunk before. So each chunk read in place
// leaves its second byte in DecodeState's chunk, as a copy would have.
struct CodeReader {
    const uint8_t* chunk;
    unsigned bitOffset;
    int bitsAvailable;
};

// A chunk just started: where it stands and below which offset a code may
// start; no chunk (nullptr) at the end of the data.
struct ChunkStart {
    const uint8_t* chunk;
    int bitsAvailable;
};

// Starts the next chunk as a copy, or gives no chunk and `bitsAvailable`
// for the reader: for a chunk cut short by the end of the data, one that
// the input buffer does not hold whole with the word load's reach, and the
// first chunk of the codes and of each table, which come only a few times a
// member. No reference to the reader is passed, so that its fields stay in
// registers in the decoding loop, and the compressed count stays in
// DecodeState, which the meter reads: when the reader was passed by
// reference, its four fields were loaded and stored around every code,
// 2.2% more instructions for method 9 and a 260-byte larger program.
__attribute__((noinline)) static ChunkStart copyChunk(unsigned width, int bitsAvailable) {
    int32_t remaining = decodeState.remaining;
    if (remaining <= 0) return ChunkStart{nullptr, bitsAvailable};
    uint16_t wanted = (uint16_t)(remaining < (int32_t)width ? remaining : (int32_t)width);
    uint16_t got = readBlock(inputStream, decodeState.chunk, wanted);
    decodeState.remaining = remaining - got;
    if (got == 0) return ChunkStart{nullptr, 0};
    // A code may start only where it still lies wholly inside the bytes
    // delivered; the first code of a chunk is taken in any case.
    return ChunkStart{decodeState.chunk, (int)(bitsPerByte * got - (width - 1))};
}

// The next code of `width` bits (9 to 13), or -1 at the end of the data;
// `mask` has the low `width` bits set. With `chunkInline` (the decoding
// loop's read) a whole chunk is taken where it stands, inline: out of line
// with the copy in the same function, the start of a chunk took 38
// instructions, 4% of method 9's, for 23 bytes less program.
template <bool chunkInline>
[[gnu::always_inline]] static inline int readCode(CodeReader& reader, unsigned width, unsigned mask) {
    if ((int)reader.bitOffset >= reader.bitsAvailable) {
        int32_t remaining = decodeState.remaining;
        if (chunkInline && remaining >= (int32_t)width && inputStream.readLeft >= width + wordLoadReach) {
            reader.chunk = readPosition(inputStream);
            decodeState.chunk[1] = reader.chunk[1];
            advanceRead(inputStream, width);
            decodeState.remaining = remaining - width;
            reader.bitsAvailable = (int)(bitsPerByte * width - (width - 1));
        } else {
            ChunkStart next = copyChunk(width, reader.bitsAvailable);
            reader.bitsAvailable = next.bitsAvailable;
            if (!next.chunk) return endOfCodes;
            reader.chunk = next.chunk;
        }
        reader.bitOffset = 0;
    }
    // bitOffset < 8 * (chunk length) - width + 1 with a chunk length of at
    // most 13, so the word's four bytes lie within the chunk and the three
    // bytes after it, which both of the chunk's places provide.
    SELFEXT_ASSERT(reader.bitOffset / bitsPerByte + sizeof(uint32_t) <= chunkRoom);
    uint32_t word;
    memcpy(&word, reader.chunk + reader.bitOffset / bitsPerByte, sizeof word);
    uint32_t bits = word >> (reader.bitOffset % bitsPerByte);
    reader.bitOffset += width;
    return (int)(bits & mask);
}

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "a code's bytes are loaded as a little-endian word"
#endif

// The walk for a chain that may be damaged or whose copy has left the
// window: every slot is checked to be assigned in the current table, and one
// stack byte is kept for the string's first byte. Gives the string's start
// on the stack, nullptr when the chain cannot be followed. The code comes
// by value (its first byte's code is the string's first byte), so that the
// caller's code stays in a register: passed by reference, it went through
// the stack at every code, 2.9% more instructions for method 9.
__attribute__((noinline)) static uint8_t* walkChecked(LzwTables& tables, unsigned code, unsigned nextFree) {
    uint8_t* front = tables.stringStack + tableSize;
    const uint8_t* floor = tables.stringStack + 1;
    while (code >= byteCodes) {
        if (code >= nextFree || front <= floor) return nullptr;
        *--front = tables.suffixTable[code];
        code = tables.prefixTable[code];
    }
    *--front = (uint8_t)code;
    return front;
}

// Word-sized fields, like the codes in the decoding loop: 16-bit ones took
// a zero extension wherever they index a table.
struct LzwCoder {
    unsigned tableLimit;   // no slot at or above it is ever assigned
    unsigned widthLimit;   // the width grows once nextFree passes it
    unsigned nextFree;     // the next slot to assign
    unsigned suspectFrom;  // walks from here up are checked
    unsigned codeMask;     // the low codeWidth bits: kept, not formed at every code
                           // from the width, which took four instructions more
    int maxWidth;
    unsigned codeWidth;
};

static void startTable(LzwCoder& coder, unsigned nextFree) {
    coder.codeWidth = lzwInitialWidth;
    coder.widthLimit = initialWidthLimit;
    coder.codeMask = initialWidthLimit;
    coder.nextFree = nextFree;
    coder.suspectFrom = tableSize;
}

// The start of the checked region once `slot` gets a prefix that does not
// lie below it. Out of line, as it is needed only for damaged data: inline,
// the compiler turned the test into conditional moves run at every code.
__attribute__((noinline, cold)) static unsigned lowerSuspectFrom(unsigned suspectFrom, unsigned slot) {
    return slot != lzwClearCode && slot < suspectFrom ? slot : suspectFrom;
}

// Enters previous + firstByte, which stands at `place` in the window, and
// widens the codes when the slots of the current width are used up. A slot
// other than the clear code's own whose prefix does not lie below it marks
// the start of the checked region. A prefix of 256 needs no test of its own
// here: 256 is a previous code only when it came as the member's first code
// (the decoding loop then starts the checked region at 257 itself) or right
// after a clear, when slot 256 has just been assigned a byte and a byte
// (or the step was the last), a sound chain.
[[gnu::always_inline]] static inline void addEntry(LzwTables& tables, LzwCoder& coder, CodeReader& reader,
                                                    unsigned previous, uint8_t firstByte, int32_t place) {
    unsigned slot = coder.nextFree;
    if (slot >= coder.tableLimit) return;
    tables.prefixTable[slot] = (uint16_t)previous;
    tables.suffixTable[slot] = firstByte;
    tables.place[slot] = place;
    if (__builtin_expect(previous >= slot, 0)) coder.suspectFrom = lowerSuspectFrom(coder.suspectFrom, slot);
    coder.nextFree = slot + 1;
    if (coder.nextFree <= coder.widthLimit) return;
    reader.bitsAvailable = 0;
    coder.codeWidth++;
    coder.codeMask = (1u << coder.codeWidth) - 1u;
    coder.widthLimit = (int)coder.codeWidth == coder.maxWidth ? coder.tableLimit : coder.codeMask;
}

// The window: `at` is where the next string goes. The window is also the
// output's staging buffer: the bytes from `passed` to `at` have not gone to
// the output yet. They go a stretch at a time (method 8 through the
// run-length stage), when the window slides, before every tick of the meter
// (so that output is written at the same points of the console's text as
// string by string) and at the end: no string is copied to the output on
// its own. `at` is a scalar of the decoding loop, passed by value, so that
// it stays in a register; only `passed` is kept in memory.
__attribute__((noinline)) static void passWindow(OutputCursor& cursor, LzwTables& tables, uint32_t& passed,
                                                 uint32_t at, bool withRuns) {
    const uint8_t* from = tables.window + passed;
    unsigned length = at - passed;
    if (withRuns)
        emitExpanded(cursor, from, length);
    else
        emitPlain(cursor, from, length);
    passed = at;
}

// Points the place of every byte code at its byte among the window's byte
// strings, which do not move when the window slides, and marks slot 256's
// place gone; at the start and after every slide.
__attribute__((noinline)) static void placeByteStrings(LzwTables& tables) {
    for (unsigned x = 0; x < byteCodes; ++x) tables.place[x] = (int32_t)((byteStrings + x) << placeLengthBits | 1);
    tables.place[lzwClearCode] = placeGone;
}

// Moves every place by `moved` bytes towards the window's start; one that
// falls below it becomes negative and is clamped to placeGone, without a
// branch, four places a step where SSE2 is there. The whole table is moved:
// a slot not assigned since the start holds no place that is ever read
// before it is assigned (the decoding loop reads the places of assigned
// slots only), so what it holds does not matter.
static void movePlaces(LzwTables& tables, int32_t moved) {
#ifdef __SSE2__
    const __m128i by = _mm_set1_epi32(moved);
    for (unsigned x = 0; x < tableSize; x += 4) {
        __m128i* four = (__m128i*)(tables.place + x);
        __m128i place = _mm_sub_epi32(_mm_loadu_si128(four), by);
        _mm_storeu_si128(four, _mm_or_si128(place, _mm_srai_epi32(place, 31)));
    }
#else
    for (unsigned x = 0; x < tableSize; ++x) {
        int32_t place = tables.place[x] - moved;
        tables.place[x] = place | place >> 31;
    }
#endif
}

// Keeps the window's last windowKeep bytes once a string could start past
// windowSlideAt; the two stretches do not overlap, as at > windowSlideAt >=
// 2 * windowKeep. The places move with the bytes, and the byte codes' are
// set anew. Gives how far the places moved, for the caller's own; the next
// string goes to windowKeep.
__attribute__((noinline)) static int32_t slide(OutputCursor& cursor, LzwTables& tables, uint32_t& passed,
                                               uint32_t at, bool withRuns) {
    passWindow(cursor, tables, passed, at, withRuns);
    uint32_t shift = at - windowKeep;
    memcpy(tables.window, tables.window + shift, windowKeep);
    int32_t moved = (int32_t)(shift << placeLengthBits);
    movePlaces(tables, moved);
    passed = windowKeep;
    placeByteStrings(tables);
    return moved;
}

// The meter's tick, with the bytes decoded so far passed to the output first.
[[gnu::always_inline]] static inline void updateMeter(ProgressMeter& meter, int32_t remaining, OutputCursor& cursor,
                                                       LzwTables& tables, uint32_t& passed, uint32_t at,
                                                       bool withRuns) {
    if (remaining > meter.threshold) return;
    passWindow(cursor, tables, passed, at, withRuns);
    drawTick(meter);
}

// Puts the string of `code` at the window's write position; gives its length
// and leaves its first byte's code in `code`, or gives 0 when the chain
// cannot be followed. Invariant: at <= windowSlideAt, so the window has room
// for any string and the copy's overrun.
[[gnu::always_inline]] static inline unsigned putString(LzwTables& tables, const LzwCoder& coder, uint32_t at,
                                                        unsigned& code) {
    SELFEXT_ASSERT(at <= windowSlideAt);
    uint8_t* to = tables.window + at;
    if (code < coder.suspectFrom) {
        int32_t place = tables.place[code];
        if (place >= 0) {
            unsigned length = (unsigned)place & placeLengthMask;
            const uint8_t* from = tables.window + (place >> placeLengthBits);
            code = *from;
            copyWide(to, from, length);
            return length;
        }
    }
    uint8_t* front = walkChecked(tables, code, coder.nextFree);
    if (!front) return 0;
    unsigned length = (unsigned)(tables.stringStack + tableSize - front);
    code = *front;
    copyWide(to, front, length);
    return length;
}

static void decodeCodes(LzwTables& tables, ProgressMeter& meter, CodeReader& reader, int16_t maxWidth,
                        bool withRuns) {
    LzwCoder coder;
    coder.maxWidth = maxWidth;
    // A width of 8 or less leaves no slot above the byte codes to assign.
    coder.tableLimit = maxWidth < 0 ? 0 : 1u << maxWidth;
    startTable(coder, lzwFirstFreeSlot);
    for (unsigned x = 0; x < byteCodes; ++x) tables.suffixTable[x] = tables.window[byteStrings + x] = (uint8_t)x;
    placeByteStrings(tables);
    // Slot 256 is reachable only from damaged data; defined, it keeps the
    // checked walk inside the table before the first clear code.
    tables.prefixTable[lzwClearCode] = 0;
    tables.suffixTable[lzwClearCode] = 0;

    int code = readCode<false>(reader, lzwInitialWidth, initialWidthLimit);
    if (code < 0) return;
    OutputCursor cursor = startOutput();
    uint32_t at = 1;
    uint32_t passed = 0;
    unsigned previousCode = (unsigned)code;
    // A first code of 256 (or more) stands for its low byte alone, which no
    // chain through it gives.
    if (previousCode >= lzwClearCode) coder.suspectFrom = lzwFirstFreeSlot;
    uint8_t firstByte = (uint8_t)code;
    tables.window[0] = firstByte;
    // The previous string's place in the window.
    int32_t previousPlace = 1;
    // -1 once a step is the last: the code read after it then reads as the
    // end, with one OR instead of a flag tested beside the code.
    int stop = 0;
    code = readCode<false>(reader, coder.codeWidth, coder.codeMask);

    while (code >= 0) {
        if (code == lzwClearCode) {
            startTable(coder, lzwClearCode);
            // The clear code's slot, assigned next, keeps its place gone.
            previousPlace = placeGone - 1;
            reader.bitsAvailable = 0;
            code = readCode<false>(reader, lzwInitialWidth, initialWidthLimit);
            if (code < 0) {
                updateMeter(meter, decodeState.remaining, cursor, tables, passed, at, withRuns);
                break;
            }
        }
        // The previous string lies in the window's last half, which stays.
        if (at > windowSlideAt) {
            previousPlace -= slide(cursor, tables, passed, at, withRuns);
            at = windowKeep;
        }
        unsigned incoming = (unsigned)code;
        unsigned walk = incoming;
        bool repeatsFirst = walk >= coder.nextFree;
        if (repeatsFirst) {
            walk = previousCode;
            if (walk >= coder.nextFree) {
                walk = 0;
                stop = -1;
            }
        }
        unsigned length = putString(tables, coder, at, walk);
        if (length == 0) break;
        uint8_t* string = tables.window + at;
        if (repeatsFirst) string[length++] = firstByte;
        firstByte = (uint8_t)walk;

        int32_t here = (int32_t)(at << placeLengthBits);
        if (!repeatsFirst) tables.place[incoming] = here | length;
        addEntry(tables, coder, reader, previousCode, firstByte, previousPlace + 1);
        previousPlace = here | length;
        at += length;
        previousCode = incoming;
        code = readCode<true>(reader, coder.codeWidth, coder.codeMask) | stop;
        updateMeter(meter, decodeState.remaining, cursor, tables, passed, at, withRuns);
    }
    passWindow(cursor, tables, passed, at, withRuns);
    settleCrc(cursor);
}

uint16_t decodeLzw(uint32_t compressedSize, bool isMethod9) {
    int16_t maxWidth = lzwLargestWidth;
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
        if (maxWidth > lzwLargestWidth) {
            writeText("packed with too many bits (");
            writeNumber(maxWidth);
            writeText(")");
            return decodeState.runningCrc;
        }
    }
    ProgressMeter meter;
    meter::start(meter, (int32_t)compressedSize);
    DECODER_TABLES(LzwTables, tables);
    CodeReader reader = {decodeState.chunk, 0, 0};
    decodeCodes(tables, meter, reader, maxWidth, !isMethod9);
    meter::finish(meter);
    decodeState.bitOffset = (uint8_t)reader.bitOffset;
    decodeState.bitsAvailable = (int16_t)reader.bitsAvailable;
    return decodeState.runningCrc;
}
