// Adaptive LZW decoder for method 10.
//
// The member is one bit stream, least significant bit first, read lazily: a
// byte is fetched only when a bit is needed and none is left. That timing is
// part of the format, because decoding stops before any code that begins once
// every compressed byte has been fetched (`remaining` at 0 or below).
//
// The dictionary lives in tables of one call (about 50 KB: DECODER_TABLES);
// the mode history is cleared, and of the entries only the slots a walk can
// reach before they are assigned (see the entry table below); the ages need
// not be, since intact data never names an entry before assigning it.
// Damaged data can
// still name unassigned entries or, once entries are reused, build a chain
// that runs in a circle. Both end the member's decoding: a walk stops at an
// unassigned entry, and one with more links than the dictionary has entries
// (the string stack's size) must have repeated an entry. The CRC comparison
// then reports the damage.
//
// Speed: the bit reader's state and the input's read position live in
// locals of the decoding call (written back at the end and around refills).
// While four bytes stand in the buffer, a code's flag and field are cut from
// one 32-bit peek and the bytes the lazy reader would have fetched are taken
// in one step, with no branch on their number; near the buffer's end the
// bit-by-bit reader takes over. Each entry keeps the length its string had
// when it was made (up to 254 bytes), so a phrase's walk writes the string
// from its end backwards straight into a staging buffer, which goes through
// the run-length stage a whole stretch at a time; only a longer string, or
// one whose chain changed length, is walked onto the stack. That walk runs
// its links with no check: the slots of literals and of unassigned entries
// lead to slot 0, which leads to itself, so where the walk ends tells
// whether the chain was as long as its entry says. The CRC is taken in bulk
// over the output buffer. An entry's fields share one four-byte record, and
// the reuse search, inline in the loop, scans its ages a block at a time;
// the ages are kept as keys against the search's clock, so that the search
// only reads (see ReuseClock).
#include "decode/adaptive_lzw.h"

#include "console/progress_meter.h"
#include "decode/bounds.h"
#include "decode/decode_state.h"
#include "decode/invariant.h"
#include "decode/output_sink.h"
#include "decode/run_length.h"
#include "format/archive_format.h"
#include "stream/program_streams.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The code numbers, widths, mode rule and ages are the format's
// (format/archive_format.h). In code mode a value v read in codeWidth bits
// is the code v - codeModeOffset: 256 is the end code, 0 to 255 the
// literals 0xFF to 0x00, above 256 the phrases.
// The history is cleared four flags a store.
static const uint16_t historyClearStep = 4;
static const uint32_t noPhrases = 0;
static_assert(modeHistoryLength % historyClearStep == 0, "the clear's stores cover the history exactly");
static const uint16_t ageAboveAny = 257;
// A phrase code that is not assigned yet stands for this one byte.
static const uint8_t unassignedPhraseByte = 0xFF;

// Entry n is 2^n - 1.
static const uint8_t lowBitMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Lengths up to this one are kept exactly; a longer string is marked with
// it, and its walk goes through the stack, where its copy costs little
// beside the walk itself.
static const uint8_t lengthNotKept = 255;

// The entry table has a slot for every code: slot 0, which no entry uses,
// the phrase codes 1 to 7935, and behind them one slot per literal: code
// -(b+1) has the slot 8191 - b, the code's low 13 bits. A prefix is kept as
// its slot, so each link of a walk is one load with no sign extension. The
// slots of literals and unassigned phrases hold prefix 0 and slot 0 links
// to itself, so a walk that follows more links than a chain has ends, and
// stays, at slot 0. A phrase code that can never be assigned (above 7935,
// which literal mode's field can name) also has prefix slot 0: a chain
// through it is as broken as one through any unassigned entry.
//
// Only slot 0 and the literals' slots are cleared when a member starts (1 KB
// instead of 32: for small members the clear cost more than the decoding).
// A walk starts at an assigned entry and follows prefixes, and a prefix
// names an unassigned slot only where an unassigned phrase code became the
// previous code; that slot is cleared right then, so every slot a walk can
// reach holds what it would hold had the whole table been cleared.
static const uint16_t slotCount = 8192;
static const uint16_t slotMask = slotCount - 1;
static const uint16_t firstLiteralSlot = slotCount - 256;
static const uint16_t noSlot = 0;

inline uint16_t slotOf(int16_t code) {
    if (code > (int16_t)adaptiveDictionarySize) return noSlot;
    return (uint16_t)code & slotMask;
}

// An entry's prefix, suffix and length side by side in four bytes, so that
// each link of a walk loads from one place and the table with the ages
// (about 40 KB) stays close to the first-level cache's size.
struct AdaptiveEntry {
    uint16_t prefix;  // the prefix's slot
    uint8_t suffix;
    uint8_t length;  // the string's length when the entry was made, or lengthNotKept
};

// The LZW stage's output gathers here and goes through the run-length stage
// a buffer at a time (and before every tick of the meter, so that output
// is written at the same points of the console's text as byte by byte).
// The walks then write plain stores with no test for markers, and the
// run-length stage scans whole stretches sixteen bytes a step. Small
// enough to stay in the first-level cache beside the dictionary.
static const unsigned stagedCapacity = 2048;

// The tables of one member's dictionary, indexed by slot. The ages (as
// keys, see ReuseClock) stand apart, one byte each, for the search's
// block-wide scan; those of slot 0 and the literals' slots are written by
// walks and never read.
struct AdaptiveTables {
    AdaptiveEntry entries[slotCount];
    uint8_t ageTable[slotCount];
    uint8_t stringStack[adaptiveTableLength];  // a phrase's bytes, filled from the top down
    uint8_t copyOverrun[copySlack];            // read by the run-length stage's scan past the stack's top
    uint8_t modeHistory[modeHistoryLength];    // 1 for a phrase code
    uint8_t staged[stagedCapacity + copySlack];  // the LZW stage's output not yet through the run-length stage
};

// A string the stack holds goes through the run-length stage where it
// stands, and the stage's scan reads on past the stack's top into the
// overrun; a string of known length is written into the staging buffer,
// which an empty one always has room for.
static_assert(offsetof(AdaptiveTables, copyOverrun) ==
                  offsetof(AdaptiveTables, stringStack) + sizeof(AdaptiveTables::stringStack),
              "the scan's overrun lies right behind the string stack");
static_assert(lengthNotKept <= stagedCapacity, "the staging buffer holds any string of known length");
static_assert(sizeof(AdaptiveTables) <= decoderTableBudget, "the tables fit the decoders' stack budget");

// The compressed bytes as the decoder takes them: the input stream's read
// position and count and the member's `remaining`, copied into locals of
// the decoding call. Every byte the loop stores may alias any global, so
// these would otherwise be reloaded from the records after each store;
// they go back to the records before a refill and when decoding ends.
struct ByteSource {
    const uint8_t* next;
    uint16_t left;
    int32_t remaining;
};

inline ByteSource openSource() {
    return ByteSource{readPosition(inputStream), inputStream.readLeft, decodeState.remaining};
}

// The stream's read position moved up to the source's.
inline void catchUpStream(const ByteSource& source) {
    advanceRead(inputStream, (uint16_t)(inputStream.readLeft - source.left));
}

inline void closeSource(const ByteSource& source) {
    catchUpStream(source);
    decodeState.remaining = source.remaining;
}

// The next compressed byte as the bit buffer's new content. A fetch past the
// end of the file gives -1, which enters as the byte 0xFF: the buffer then
// still holds only 8 bits, so every field keeps its width. Such a fetch also
// uses up the member, so the code being read is its last: bits past the end
// of the file mean nothing, and with a size far beyond the file a full
// dictionary would turn every 13 of them into up to 7935 bytes of output.
[[gnu::always_inline]] inline int16_t fetchBits(ByteSource& source) {
    source.remaining--;
    int16_t byte;
    if (source.left != 0) {
        source.left--;
        byte = *source.next++;
    } else {
        catchUpStream(source);
        byte = stream::fill(inputStream);
        source.next = readPosition(inputStream);
        source.left = inputStream.readLeft;
    }
    if (byte < 0 && source.remaining > 0) source.remaining = 0;
    return (uint8_t)byte;
}

// Takes n bits (1 to 13) from the stream whose unused bits are `buffer`'s low
// `offset` bits. A field that ends exactly at a byte's end leaves offset 0,
// and the next byte is fetched only when the next field begins. The buffer
// holds only its `offset` unused bits (bytes enter as 0 to 255 and leave by
// right shifts), so at offset 0 it is 0 and the loop's first round is just
// that fetch: one fetch site serves both cases.
[[gnu::always_inline]] inline uint16_t takeBits(ByteSource& source, int16_t& buffer, uint8_t& offset, uint8_t n) {
    uint16_t value = 0;
    uint8_t shift = 0;
    while (n > offset) {
        value = (uint16_t)(value | buffer << shift);
        shift = (uint8_t)(shift + offset);
        n = (uint8_t)(n - offset);
        buffer = fetchBits(source);
        offset = adaptiveLiteralBits;
    }
    value = (uint16_t)(value | (buffer & lowBitMask[n]) << shift);
    buffer = (int16_t)(buffer >> n);
    offset = (uint8_t)(offset - n);
    return value;
}

// The fast path's reader, for codes read while at least peekBytes bytes
// stand in the buffer. The `offset` unused bits are the top bits of the
// last byte fetched, which stands just before the read position, so a
// code's flag and field (at most 14 bits) lie in that byte and the next two,
// and one 32-bit load from the byte before the read position holds them:
// no bit buffer is kept. consumeBits then takes the bytes that the
// bit-by-bit reader would have fetched for those n bits, no more: the fetch
// count, and with it `remaining` and the stop rule, stay exactly the same.
// A code takes at most two of the bytes from the read position on, so the
// load's last byte is never used, but it must still lie in the buffer: two
// bytes would do for the value, three keep the load inside.
static const uint16_t peekBytes = wordLoadReach;

[[gnu::always_inline]] inline uint32_t peekBits(const ByteSource& source, uint8_t offset) {
    uint32_t word;
    memcpy(&word, source.next - 1, sizeof word);
    return word >> (adaptiveLiteralBits - offset);
}

// n - offset is -6 at the least, so the division's operand is positive and
// gives 0 where the unused bits suffice.
[[gnu::always_inline]] inline void consumeBits(ByteSource& source, uint8_t& offset, unsigned n) {
    unsigned fetched = (n + adaptiveLiteralBits - 1 - offset) / adaptiveLiteralBits;
    source.next += fetched;
    source.left = (uint16_t)(source.left - fetched);
    source.remaining -= (int32_t)fetched;
    offset = (uint8_t)(offset + adaptiveLiteralBits * fetched - n);
}

// The bit-by-bit reader's buffer for the state the fast path leaves: the
// unused bits of the last byte fetched, which stands in the input buffer.
inline int16_t bufferedBits(const ByteSource& source, uint8_t offset) {
    return offset == 0 ? 0 : (int16_t)(source.next[-1] >> (adaptiveLiteralBits - offset));
}

// For the tests (tests/support/entry_points.h): the bit reader on its own.
uint16_t readBits(uint8_t n) {
    ByteSource source = openSource();
    uint16_t value = takeBits(source, decodeState.bitBuffer, decodeState.bitOffset, n);
    closeSource(source);
    return value;
}

// The ages are not kept as such but as keys that the search never has to
// write. Every look of the search lowers an age by one, and the search looks
// at the entries in one circular order, 1 to 7935 and round again, so how
// often an entry has been looked at follows from the clock alone: `lap`
// counts the times the hand went past entry 7935 (or round in a full
// circle), and an entry at or before the hand has been looked at once more
// than one after it. The key is the age plus that count, modulo 256, so the
// key less the count is the age exactly as a byte holds it (an age of 0
// lowered is 255 either way). A search then only reads: a look costs no
// store, which the next search's block load, starting right behind it,
// would have to wait for until it reached the cache.

// A block of keys for the search's fast case: sixteen in an SSE2 register
// where there is one (every x86-64), else eight in a 64-bit word, but on
// MS-DOS one key: there a 64-bit word takes four registers, and its code
// would cost more bytes than a look at a time costs time.
#if defined(SELFEXT_MSDOS)
typedef uint8_t AgeBlock;
static const uint8_t agesPerBlock = 1;

inline AgeBlock loadAges(const uint8_t* at) { return *at; }
inline AgeBlock everyLane(uint8_t key) { return key; }
inline bool lanesHolding(AgeBlock keys, AgeBlock key) { return keys == key; }
inline unsigned firstLane(bool) { return 0; }
#elif defined(__SSE2__)
typedef __m128i AgeBlock;
static const uint8_t agesPerBlock = 16;

inline AgeBlock loadAges(const uint8_t* at) { return _mm_loadu_si128((const __m128i*)at); }
inline AgeBlock everyLane(uint8_t key) { return _mm_set1_epi8((char)key); }

// A flag for every lane that holds `key`, the first lane's flag lowest.
inline unsigned lanesHolding(AgeBlock keys, AgeBlock key) {
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(keys, key));
}

inline unsigned firstLane(unsigned flags) { return (unsigned)__builtin_ctz(flags); }
#else
typedef uint64_t AgeBlock;
static const uint8_t agesPerBlock = 8;
static const uint64_t everyByte = 0x0101010101010101ull;

inline AgeBlock loadAges(const uint8_t* at) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

inline AgeBlock everyLane(uint8_t key) { return everyByte * key; }

// The zero-byte test: bit 7 of every lane that holds `key`, and maybe of
// lanes above one (a borrow runs on into the byte above a zero), but never
// of a lane below the first: the lowest flag is exact, and there is a flag
// only where some lane holds the key.
inline uint64_t lanesHolding(AgeBlock keys, AgeBlock key) {
    uint64_t word = keys ^ key;
    return (word - everyByte) & ~word & everyByte << 7;
}

inline unsigned firstLane(uint64_t flags) { return (unsigned)__builtin_ctzll(flags) / 8; }
#endif

struct ReuseClock {
    uint16_t hand;  // the format's clockHand
    uint8_t lap;    // times the hand went past the table's end, modulo 256
    // The keys of an age of 0 and of 1 for an entry after the hand, in
    // every lane of a block: kept with the lap, which rarely changes, so
    // that the search need not spread them out each time (and so that it
    // never loads them from a single byte just stored, which would wait
    // until the store reached the cache).
    AgeBlock keysOfAge0, keysOfAge1;
};

inline void setLap(ReuseClock& clock, uint8_t lap) {
    clock.lap = lap;
    clock.keysOfAge0 = everyLane(lap);
    clock.keysOfAge1 = everyLane((uint8_t)(lap + 1));
}

inline ReuseClock clockAt(uint16_t hand) {
    ReuseClock clock;
    clock.hand = hand;
    setLap(clock, 0);
    return clock;
}

inline uint8_t looksAt(uint16_t entry, const ReuseClock& clock) {
    return (uint8_t)(clock.lap + (entry <= clock.hand));
}

inline uint8_t keyFor(uint8_t age, uint16_t entry, const ReuseClock& clock) {
    return (uint8_t)(age + looksAt(entry, clock));
}

inline uint8_t ageOf(const uint8_t* keys, uint16_t entry, const ReuseClock& clock) {
    return (uint8_t)(keys[entry] - looksAt(entry, clock));
}

// The search as the format defines it, one look at a time: each look
// compares the age before lowering it; it stops where an age reaches 0 or
// after a full circle, and gives the first entry met with the lowest age.
// The looks are counted by moving the clock: the entries from the old hand
// on to the new one are those looked at, and passing entry 7935, or coming
// round to the hand itself, is one lap more.
__attribute__((noinline)) static uint16_t searchFullRule(const uint8_t* keys, ReuseClock& clock) {
    uint16_t best = ageAboveAny;
    uint16_t candidate = clock.hand;  // replaced at the first look: every age is below best
    uint16_t i = clock.hand;
    uint8_t lowered;
    do {
        i = i == adaptiveDictionarySize ? 1 : (uint16_t)(i + 1);
        uint8_t age = ageOf(keys, i, clock);
        if (age < best) {
            candidate = i;
            best = age;
        }
        lowered = (uint8_t)(age - 1);
    } while (i != clock.hand && lowered != 0);
    if (i <= clock.hand) setLap(clock, (uint8_t)(clock.lap + 1));
    clock.hand = i;
    return candidate;
}

// Nearly every search ends at the first entry of age 1 after the clock hand.
// When every entry passed before it is 2 or older, the full rule gives that
// entry and moves the hand to it, which counts the looks at the entries
// passed and at its own. The entries after the hand have been looked at
// `lap` times, so a block of their keys shows which are that low, and the
// search writes nothing. That case is done here a block at a time while
// the blocks stay inside the table (so they never reach the hand, which
// lies behind their start). Any other case (an age 0 in a block, which the
// decoder never makes, or the table's end reached) takes the
// one-look-at-a-time path. Inline in the decoding loop, where the clock
// stays in registers.
[[gnu::always_inline]] inline uint16_t searchAges(const uint8_t* keys, ReuseClock& clock) {
    uint16_t i = (uint16_t)(clock.hand + 1);
    while (i + agesPerBlock - 1 <= adaptiveDictionarySize) {
        AgeBlock block = loadAges(keys + i);
        // An age 0 anywhere in the block is left to the full rule: it is
        // the candidate if it comes first, but the search goes on past it.
        if (lanesHolding(block, clock.keysOfAge0) != 0) break;
        auto ones = lanesHolding(block, clock.keysOfAge1);
        if (ones != 0) {
            clock.hand = (uint16_t)(i + firstLane(ones));
            return clock.hand;
        }
        i = (uint16_t)(i + agesPerBlock);
    }
    return searchFullRule(keys, clock);
}

// For the tests (tests/support/entry_points.h): the reuse search on its own,
// over a table of plain ages, which it turns into keys and back.
uint16_t findReusableCode(uint8_t* ageTable, uint16_t& clockHand) {
    ReuseClock clock = clockAt(clockHand);
    for (uint16_t entry = 1; entry <= adaptiveDictionarySize; ++entry)
        ageTable[entry] = keyFor(ageTable[entry], entry, clock);
    uint16_t chosen = searchAges(ageTable, clock);
    for (uint16_t entry = 1; entry <= adaptiveDictionarySize; ++entry)
        ageTable[entry] = ageOf(ageTable, entry, clock);
    clockHand = clock.hand;
    return chosen;
}

// Walks phrase `code` (1 to lastAssigned) down to its literal, marking every
// entry on the way as used and pushing its suffix below `top`, then puts the
// literal's byte in front. Gives the start of the string, or nullptr when
// the chain reaches an unassigned entry or has more links than the
// dictionary has entries, which only a circle can have.
[[gnu::always_inline]] inline uint8_t* walkPhrase(AdaptiveTables& tables, int16_t code, uint16_t lastAssigned, uint8_t* top,
                                                   const ReuseClock& clock) {
    uint8_t* const firstSlot = tables.stringStack;  // kept for the literal's byte
    uint8_t* stack = top;
    uint16_t p = (uint16_t)code;
    // Invariant of the body: 1 <= p <= lastAssigned <= 7935, so p is an
    // assigned entry's slot, and stack > firstSlot, so the push stays inside.
    do {
        if (stack == firstSlot + 1) return nullptr;
        SELFEXT_ASSERT(p >= 1 && p <= lastAssigned && lastAssigned <= adaptiveDictionarySize && stack > firstSlot + 1);
        tables.ageTable[p] = keyFor(ageUsed, p, clock);
        *--stack = tables.entries[p].suffix;
        p = tables.entries[p].prefix;
    } while ((uint16_t)(p - 1) < lastAssigned);
    if (p < firstLiteralSlot) return nullptr;
    *--stack = (uint8_t)~p;
    return stack;
}

// The walk for a phrase whose string is still as long as when its entry was
// made, nearly every phrase: the string goes to `to` from its end backwards,
// with no copy after the walk, and every entry on the way is marked as used.
// False when the chain does not end at a literal after exactly `length - 1`
// links (an entry on it was reused since, or it meets an unassigned entry);
// walkPhrase then follows it. The body needs no check: every slot's prefix
// is a slot, and 0 < i < length, so the stores land inside [to, to + length).
// Where the chain is shorter, the links past its end stay at slot 0, and
// the marks they leave on slots that are not assigned entries are never read.
[[gnu::always_inline]] inline bool walkKnownLength(AdaptiveTables& tables, int16_t code, uint8_t* to, size_t length,
                                                  uint8_t& firstByte, const ReuseClock& clock) {
    size_t p = (uint16_t)code;
    SELFEXT_ASSERT(length >= 2 && length < lengthNotKept);
    size_t i = length - 1;  // at least 1: a phrase is two bytes or more
    do {
        tables.ageTable[p] = keyFor(ageUsed, (uint16_t)p, clock);
        to[i] = tables.entries[p].suffix;
        p = tables.entries[p].prefix;
    } while (--i != 0);
    if (p < firstLiteralSlot) return false;
    firstByte = (uint8_t)~p;
    to[0] = firstByte;
    return true;
}

#if defined(__x86_64__)
// The walk for a string of known length up to shortPhraseLength, nearly
// every phrase of text and binaries: exactly four links, so no branch ends
// the loop (the exit branch was three quarters of the decoder's mispredicted
// branches), the suffixes gathered in one register and stored at `to` in
// one 8-byte store, which the staging buffer's slack takes. A literal's
// slot holds its byte as suffix, so a shorter chain's literal comes in with
// the suffixes, and the links past it stay at slot 0 (as in walkKnownLength,
// their marks are never read). Whether the chain was intact is read from the
// links that landed on a literal's slot: the one after `length - 1` links
// must have. Measured beside the loop alone, on text and binaries: 0.85 and
// 0.93 of compress -dc's time before, 0.79 and 0.80 after, for 256 bytes of
// program (the four links unrolled: 2-4% faster than kept in a loop, which
// the compiler did); six links were slower on binaries, eight on both.
// Built for x86-64 only: the other targets' files would outgrow their size
// budgets (i386 and aarch64 by about 240 bytes), and on i386 and MS-DOS the
// 64-bit register is two and four.
#define SELFEXT_SHORT_WALK 1
static const unsigned shortPhraseLength = 5;
static const unsigned shortWalkLinks = shortPhraseLength - 1;
static const unsigned bitsPerByte = 8;
static_assert(sizeof(uint64_t) <= copySlack, "the gathered string's store stays inside the staging buffer's slack");

[[gnu::always_inline]] inline bool walkShortPhrase(AdaptiveTables& tables, int16_t code, uint8_t* to, unsigned length,
                                                  uint8_t& firstByte, const ReuseClock& clock) {
    SELFEXT_ASSERT(length >= 2 && length <= shortPhraseLength);
    size_t p = (uint16_t)code;
    uint64_t gathered = 0;
    unsigned atLiteral = 0;  // bit k: the link k + 1 landed on a literal's slot
#pragma GCC unroll 4
    for (unsigned k = 0; k < shortWalkLinks; ++k) {
        tables.ageTable[p] = keyFor(ageUsed, (uint16_t)p, clock);
        gathered = gathered << bitsPerByte | tables.entries[p].suffix;
        p = tables.entries[p].prefix;
        atLiteral |= (unsigned)(p >= firstLiteralSlot) << k;
    }
    if (!(atLiteral >> (length - 2) & 1)) return false;
    // The last slot's byte, which a chain of four links ends at.
    gathered = gathered << bitsPerByte | (uint8_t)~p;
    uint64_t string = gathered >> bitsPerByte * (shortPhraseLength - length);
    memcpy(to, &string, sizeof string);  // little-endian: the string's first byte lowest
    firstByte = (uint8_t)string;
    return true;
}
#endif

// The staged bytes through the run-length stage; gives the buffer's start.
__attribute__((noinline)) static uint8_t* passStaged(OutputCursor& cursor, uint8_t* staged, uint8_t* end) {
    emitExpanded(cursor, staged, (unsigned)(end - staged));
    return staged;
}

// A new entry's prefix slot and length byte, carried in one word until its
// suffix is known.
static const unsigned entryLengthShift = 24;

inline uint32_t entryWord(uint16_t prefixSlot, unsigned lengthByte) {
    return prefixSlot | (uint32_t)lengthByte << entryLengthShift;
}

inline uint16_t widthLimitFor(uint8_t codeWidth, bool literalMode) {
    return (uint16_t)((1u << codeWidth) - (literalMode ? 0 : codeModeOffset));
}

uint16_t decodeAdaptiveLzw(int32_t compressedSize) {
    DECODER_TABLES(AdaptiveTables, tables);
    for (uint16_t i = 0; i < modeHistoryLength; i = (uint16_t)(i + historyClearStep))
        memcpy(tables.modeHistory + i, &noPhrases, historyClearStep);
    tables.entries[noSlot] = AdaptiveEntry{noSlot, 0, 0};
#if SELFEXT_SHORT_WALK
    // The short walk takes a literal's byte from its slot's suffix.
    for (uint16_t slot = firstLiteralSlot; slot < slotCount; ++slot)
        tables.entries[slot] = AdaptiveEntry{noSlot, (uint8_t)~slot, 0};
#else
    for (uint16_t slot = firstLiteralSlot; slot < slotCount; ++slot) tables.entries[slot] = AdaptiveEntry{noSlot, 0, 0};
#endif
    uint8_t* history = tables.modeHistory;  // the oldest mode of the last 500
    int16_t phraseCount = 0;
    decodeState.runningCrc = 0;
    setRemaining(compressedSize);
    ByteSource source = openSource();

    ProgressMeter meter;
    meter::start(meter, compressedSize);
    // The meter's next threshold in a local, which the loop's byte stores
    // cannot be taken to change: the meter's check with one load fewer per code.
    int32_t nextTick = meter.threshold;

    uint8_t codeWidth = adaptiveInitialWidth;
    bool literalMode = true;
    uint16_t widthLimit = widthLimitFor(codeWidth, literalMode);
    uint16_t fieldMask = (uint16_t)((1u << codeWidth) - 1);
    uint16_t lastAssigned = 0;
    ReuseClock clock = clockAt(1);

    // Bit 0 of the first byte is dropped unread.
    int16_t bitBuffer = (int16_t)(fetchBits(source) >> 1);
    uint8_t bitOffset = adaptiveLiteralBits - 1;
    decodeState.runPending = 0;
    // The fast path keeps no bit buffer; after a fetch past the end of the
    // file (whose 0xFF stands nowhere) bitBuffer is the one that holds it.
    bool bufferIsCurrent = true;

    uint8_t* const top = tables.stringStack + adaptiveTableLength;
    OutputCursor cursor = startOutput();
    uint8_t* const stagedStart = tables.staged;
    uint8_t* const stagedLimit = tables.staged + stagedCapacity;
    uint8_t firstLiteral = (uint8_t)takeBits(source, bitBuffer, bitOffset, adaptiveLiteralBits);
    uint8_t* staged = stagedStart;
    *staged++ = firstLiteral;
    // The entry that the next code assigns, but for its suffix: the current
    // code's slot as prefix, and as length byte the current string's length
    // plus one, or lengthNotKept. One word, for one register.
    uint32_t nextEntry = entryWord(slotOf((int16_t)~firstLiteral), 2);

    while (source.remaining > 0) {
        // One read per code, of the width its mode and flag bit give.
        int16_t code;
        if (source.left >= peekBytes) {
            // Fast path: flag and field cut from one peek, with no branch
            // on how many bytes they take nor, in literal mode, on the flag.
            uint32_t bits = peekBits(source, bitOffset);
            unsigned n;
            if (!literalMode) {
                code = (int16_t)((bits & fieldMask) - codeModeOffset);
                n = codeWidth;
            } else {
                bool isPhrase = bits & 1;
                uint32_t field = bits >> 1;
                code = isPhrase ? (int16_t)(field & fieldMask) : (int16_t)~(field & 0xFF);
                n = isPhrase ? 1u + codeWidth : 1u + adaptiveLiteralBits;
            }
            consumeBits(source, bitOffset, n);
            bufferIsCurrent = false;
        } else {
            // Careful path, near the end of the buffer: bit by bit through
            // the fetch that refills it.
            bitBuffer = bufferedBits(source, bitOffset);
            uint8_t width = codeWidth;
            int16_t offset = codeModeOffset;
            bool isLiteral = false;
            if (literalMode) {
                if (bitOffset == 0) {
                    bitBuffer = fetchBits(source);
                    bitOffset = adaptiveLiteralBits;
                }
                isLiteral = !(bitBuffer & 1);
                bitBuffer = (int16_t)(bitBuffer >> 1);
                bitOffset--;
                offset = 0;
                if (isLiteral) width = adaptiveLiteralBits;
            }
            uint16_t value = takeBits(source, bitBuffer, bitOffset, width);
            code = isLiteral ? (int16_t)~value : (int16_t)(value - offset);
            bufferIsCurrent = true;
        }
        if (code == adaptiveEndCode) break;

        uint8_t flag = code > 0;
        phraseCount = (int16_t)(phraseCount + flag - *history);
        *history = flag;
        if (++history == tables.modeHistory + modeHistoryLength) history = tables.modeHistory;

        uint8_t firstByte;
        uint32_t newEntry = nextEntry;
        if (code <= 0 || code > (int16_t)lastAssigned) {
            firstByte = code < 0 ? (uint8_t)~code : unassignedPhraseByte;
            if (staged == stagedLimit) staged = passStaged(cursor, stagedStart, staged);
            *staged++ = firstByte;
            uint16_t slot = slotOf(code);
            // An unassigned phrase's slot becomes the next entry's prefix:
            // cleared, so that a walk through it ends at slot 0.
            if (code > 0) tables.entries[slot] = AdaptiveEntry{noSlot, 0, 0};
            nextEntry = entryWord(slot, 2);
        } else {
            unsigned length = tables.entries[code].length;
            if (length > (size_t)(stagedLimit - staged)) staged = passStaged(cursor, stagedStart, staged);
#if SELFEXT_SHORT_WALK
            bool known = length <= shortPhraseLength ? walkShortPhrase(tables, code, staged, length, firstByte, clock)
                         : length != lengthNotKept && walkKnownLength(tables, code, staged, length, firstByte, clock);
#else
            bool known = length != lengthNotKept && walkKnownLength(tables, code, staged, length, firstByte, clock);
#endif
            if (known) {
                staged += length;
                nextEntry = entryWord((uint16_t)code, length + 1);  // 255 at most: length is below lengthNotKept
            } else {
                // A long string or a changed chain: onto the stack, and
                // through the stage after the bytes before it.
                uint8_t* string = walkPhrase(tables, code, lastAssigned, top, clock);
                if (!string) break;
                length = (unsigned)(top - string);
                staged = passStaged(cursor, stagedStart, staged);
                emitExpanded(cursor, string, length);
                firstByte = *string;
                nextEntry = entryWord((uint16_t)code, length < lengthNotKept ? length + 1 : lengthNotKept);
            }
        }

        bool wantLiteral = phraseCount < codeModePhraseCount;
        if (wantLiteral != literalMode) {
            literalMode = wantLiteral;
            widthLimit = widthLimitFor(codeWidth, literalMode);
        }

        uint16_t newCode;
        if (lastAssigned < adaptiveDictionarySize) {
            newCode = ++lastAssigned;
            if (lastAssigned >= widthLimit) {
                widthLimit = widthLimitFor(++codeWidth, literalMode);
                fieldMask = (uint16_t)((1u << codeWidth) - 1);
            }
        } else {
            newCode = searchAges(tables.ageTable, clock);
        }
        tables.entries[newCode].prefix = (uint16_t)newEntry;
        tables.entries[newCode].suffix = firstByte;
        tables.entries[newCode].length = (uint8_t)(newEntry >> entryLengthShift);
        tables.ageTable[newCode] = keyFor(ageAssigned, newCode, clock);
        if (source.remaining <= nextTick) {
            staged = passStaged(cursor, stagedStart, staged);
            drawTick(meter);
            nextTick = meter.threshold;
        }
    }

    closeSource(source);
    passStaged(cursor, stagedStart, staged);
    settleCrc(cursor);
    meter::finish(meter);
    decodeState.bitBuffer = bufferIsCurrent ? bitBuffer : bufferedBits(source, bitOffset);
    decodeState.bitOffset = bitOffset;
    return decodeState.runningCrc;
}
