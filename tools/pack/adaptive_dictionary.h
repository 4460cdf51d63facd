// The method-10 encoders' copy of the decoder's dictionary, shared by the
// greedy encoder (adaptive_lzw_encoder.cpp) and the tight one
// (adaptive_lzw_tight.cpp): entries with their ages, the two indexes from
// (prefix code, suffix byte) to entry, which hold the entries' strings, and
// the clock search for the entry to reuse, each the same step for step as
// the decoder's. The code numbers, widths, mode rule and ages are the format's
// (format/archive_format.h).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/archive_format.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/large_pages.h"

namespace selfext::adaptive {

const uint32_t literalCount = 256;
const unsigned ageAboveAll = 257;
const size_t reserveSlack = 64;  // room for the first and the end code, the padding and the last byte

inline int16_t literalCode(uint8_t byte) { return static_cast<int16_t>(~byte); }

const unsigned slotBits = 16;
const unsigned remainderBits = 5;  // the suffix's top bits, kept in the slot
const unsigned suffixLowBits = adaptiveLiteralBits - remainderBits;
const uint32_t goldenRatio32 = 0x9E3779B1u;  // 2^32 / golden ratio: scatters small numbers
// Per suffix byte: the bits that its key's home is the prefix code
// (shifted) xor'ed with, and the slot tag of its remainder. The home
// costs a shift and an xor of the code the previous lookup gave; the
// rest is known before that lookup ends. Given the home and the
// remainder, the key follows: the spread of the remainder undoes the xor.
struct SuffixSpread {
    uint16_t home[literalCount];
    uint32_t tag[literalCount];
    constexpr SuffixSpread() : home(), tag() {
        for (unsigned byte = 0; byte < literalCount; ++byte) {
            uint32_t remainder = byte >> suffixLowBits;
            uint32_t scatter = ((remainder + 1) * goldenRatio32) >> (32 - slotBits);
            home[byte] = static_cast<uint16_t>((byte & ((1u << suffixLowBits) - 1)) ^ scatter);
            tag[byte] = remainder << (32 - remainderBits);
        }
    }
};
constexpr SuffixSpread suffixSpread;

// Asks for the cache line of `address` to be brought near. GCC drops its
// __builtin_prefetch in the dictionary's code here (the loads that feed the
// addresses stay, the hints go), so where there is SSE the instruction is
// written out.
inline void prefetchLine(const void* address) {
#if defined(__SSE__)
    asm volatile("prefetcht0 %0" ::"m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address);
#endif
}

// A block of ages for the reuse search, with a flag for each age of 0 or 1:
// sixteen in an SSE2 register where there is one (every x86-64), else eight
// in a 64-bit word.
#if defined(__SSE2__)
const unsigned agesInBlock = 16;
using LaneFlags = unsigned;  // bit n for lane n

inline LaneFlags lowAgeLanes(const uint8_t* ages) {
    // Saturating subtraction of 1 takes exactly the ages 0 and 1 to 0.
    __m128i lowered = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ages)), _mm_set1_epi8(1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered, _mm_setzero_si128())));
}

inline unsigned firstLane(LaneFlags flags) { return static_cast<unsigned>(__builtin_ctz(flags)); }

// Lowers the first `count` ages of the block by one (adds -1 in lanes below count).
inline void lowerLanes(uint8_t* ages, unsigned count) {
    static const uint8_t laneIndex[agesInBlock] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneIndex));
    __m128i below = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(count)));
    __m128i* block = reinterpret_cast<__m128i*>(ages);
    _mm_storeu_si128(block, _mm_add_epi8(_mm_loadu_si128(block), below));
}
#else
const unsigned agesInBlock = 8;
using LaneFlags = uint64_t;  // bit 7 of byte n for lane n; only the lowest is exact
const uint64_t onesInEveryByte = 0x0101010101010101ull;

inline LaneFlags lowAgeLanes(const uint8_t* ages) {
    uint64_t word;
    std::memcpy(&word, ages, sizeof word);
    // With bit 0 cleared, an age of 0 or 1 is a zero byte. The borrow of the
    // test can only mark bytes above a true zero.
    uint64_t cleared = word & ~onesInEveryByte;
    return (cleared - onesInEveryByte) & ~cleared & onesInEveryByte << 7;
}

inline unsigned firstLane(LaneFlags flags) { return static_cast<unsigned>(__builtin_ctzll(flags)) / 8; }

// Lowers the first `count` ages of the block by one; they are all 1 or
// more, so no byte borrows from its neighbour.
inline void lowerLanes(uint8_t* ages, unsigned count) {
    uint64_t word;
    std::memcpy(&word, ages, sizeof word);
    word -= onesInEveryByte >> 8 * (agesInBlock - count);
    std::memcpy(ages, &word, sizeof word);
}
#endif

// The encoder's copy of the dictionary, with two indexes from (prefix code,
// suffix byte) to entry.
//
// Entries of two bytes (a literal's code as prefix), the first step of every
// match, stand in a table indexed by the two bytes themselves (128 KB): that
// lookup waits for no earlier one, so it starts as soon as a code begins.
// Keeping them in the hash index as keys of their own kind instead (one
// path for insertion and release, no branch on the kind) came out with 21%
// more mispredicted branches on binary input and 33% more on text: the pair
// lookup gains a probe loop, and every release of a pair a deletion.
//
// Longer entries stand in a hash index, which the matching loop waits on for
// every further input byte, so a lookup is one load of a four-byte slot
// after a shift and an xor. It has 65536 slots (256 KB) for at most 7935
// keys: at that load almost every lookup, insertion and deletion is settled
// at the first slot, and the branches that end them are foreseen; a smaller
// table, though nearer the core, loses more to longer probe runs than it
// gains. Open addressing with linear probing, and deletion by shifting later
// members of a probe run back. A slot keeps the entry, its distance from home
// and the suffix bits that the home does not give away, which together name
// the key exactly.
class AdaptiveDictionary {
public:
    AdaptiveDictionary() {
        std::fill(std::begin(where_), std::end(where_), nowhere);
        std::fill(std::begin(pending_), std::end(pending_), nowhere);
    }

    // The entry whose string is the two bytes `first` `second`, or 0.
    uint16_t findPair(uint8_t first, uint8_t second) const { return pairs_[pairIndex(first, second)]; }

    // The entry whose string is that of the phrase `prefix` (1 or more)
    // followed by `suffix`, or 0.
    uint16_t find(int16_t prefix, uint8_t suffix) const {
        for (Probe probe = probeFor(prefix, suffix);; probe.step()) {
            uint32_t slot = slots_[probe.slot];
            // An empty slot (0) matches a tag of distance 0 and key bits 0,
            // and then gives entry 0, which means "not found" all the same.
            if ((slot & ~entryMask) == probe.tag) return static_cast<uint16_t>(slot & entryMask);
            if (slot == 0) return 0;
        }
    }

    // Brings near the index lines of the next phrase's first `depth` + 1
    // steps, as the index stands now, following each slot found without
    // checking its key: a wrong guess costs only a line brought for
    // nothing. Needs depth + 2 readable bytes at `at`.
    void warmPath(const uint8_t* at, unsigned depth) const {
        const uint16_t* pair = &pairs_[pairIndex(at[0], at[1])];
        prefetchLine(pair);
        uint32_t entry = *pair;
        for (unsigned step = 2; step < depth + 2; ++step) {
            // Masked: a slot's entry is at most adaptiveDictionarySize, which
            // keeps its probe inside the index anyway.
            const uint32_t* slot = &slots_[probeFor(static_cast<int16_t>(entry), at[step]).slot & slotBitsMask];
            prefetchLine(slot);
            if (step + 1 < depth + 2) entry = *slot & entryMask;
        }
    }

    void markUsed(uint16_t entry) { age_[entry] = ageUsed; }

    // Gives entry `entry` its (new) string and key. Where an older entry
    // has the same string, the key stays with the older one when
    // `olderKeeps` is set, else the newer one takes it over.
    void assign(uint16_t entry, int16_t prefix, uint8_t suffix, bool olderKeeps = false) {
        age_[entry] = ageAssigned;
        if (entry > highest_) highest_ = entry;
        if (prefix < 0) {
            uint32_t pair = pairIndex(static_cast<uint8_t>(~prefix), suffix);
            if (pairs_[pair] != 0 && olderKeeps) {
                where_[entry] = nowhere;
                return;
            }
            if (pairs_[pair] != 0) where_[pairs_[pair]] = nowhere;
            pairs_[pair] = entry;
            where_[entry] = inPairs | pair;
            return;
        }
        for (Probe probe = probeFor(prefix, suffix);; probe.step()) {
            uint32_t slot = slots_[probe.slot];
            // A key that is already there belongs to an older entry with the
            // same string; the one that loses the key stays valid but is no
            // longer found.
            if (slot == 0 || (slot & ~entryMask) == probe.tag) {
                if (slot != 0 && olderKeeps) {
                    where_[entry] = nowhere;
                    return;
                }
                if (slot != 0) where_[slot & entryMask] = nowhere;
                slots_[probe.slot] = probe.tag | entry;
                where_[entry] = probe.slot;
                return;
            }
        }
    }

    // Back to the fresh state, clearing only what a packing touched: the
    // entries assigned, the index slots their records point to, and the
    // tombstones not yet emptied. Every other slot of either index is empty.
    void reset() {
        for (unsigned entry = 1; entry <= highest_; ++entry) {
            const uint32_t at = where_[entry];
            if (at != nowhere && (at & inPairs) != 0) pairs_[at & ~inPairs] = 0;
            if (at != nowhere && (at & inPairs) == 0) slots_[at] = 0;
            where_[entry] = nowhere;
            age_[entry] = 0;
        }
        for (uint32_t& tombstone : pending_) {
            if (tombstone != nowhere) slots_[tombstone] = 0;
            tombstone = nowhere;
        }
        pendingNext_ = 0;
        clockHand_ = 1;
        highest_ = 0;
    }

    // The clock search for the entry to replace: ages every entry it passes,
    // stops at the first that drops to 0, or after looking at all of them.
    // The candidate is the first entry met with the lowest age; its old key
    // leaves the index.
    uint16_t takeReusable(AdaptiveLzwStats& stats) {
        uint16_t chosen = searchReusable(stats);
        release(chosen);
        return chosen;
    }

private:
    // Drops the entry's key from the index, if the key still leads to it.
    // The entry's record says where the key stands, so this is a store and
    // no lookup: the slot is far from the cache as a rule, and nothing
    // waits for it. A slot of the hash index becomes a tombstone, which
    // lookups pass over; it is emptied pendingReleases releases later,
    // when its line is near again.
    void release(uint16_t entry) {
        const uint32_t at = where_[entry];
        if (at == nowhere) return;
        where_[entry] = nowhere;
        if (at & inPairs) {
            pairs_[at & ~inPairs] = 0;
            return;
        }
        // Emptying the slot at once where the run ends right after it
        // moves the mispredicted test here rather than removing it: by
        // branch, 0.6% more mispredictions overall; without one, through
        // empty places in the ring, 7% more.
        slots_[at] = tombstoneKey;
        const uint32_t due = pending_[pendingNext_];
        pending_[pendingNext_] = at;
        pendingNext_ = (pendingNext_ + 1) % pendingReleases;
        if (due != nowhere) empty(due);
    }

    // Empties the tombstone at `hole` by backward-shift deletion: a later
    // member of the run moves into the hole when its home lies at or before
    // the hole, that is when it is at least as far from home as from the
    // hole; it is then that much nearer home. Other tombstones stay where
    // they are: they hold no key, so no path from a home runs through them.
    void empty(uint32_t hole) {
        for (uint32_t next = (hole + 1) & slotBitsMask; slots_[next] != 0; next = (next + 1) & slotBitsMask) {
            const uint32_t slot = slots_[next];
            const uint32_t gap = (next - hole) & slotBitsMask;
            if (slot == tombstoneKey || gap > distanceIn(slot)) continue;
            slots_[hole] = slot - gap * distanceStep;
            where_[slot & entryMask] = hole;
            hole = next;
        }
        slots_[hole] = 0;
    }

    static constexpr uint32_t slotBitsMask = (1u << slotBits) - 1;
    static constexpr int literalCodes = 256;  // prefix codes run from -256 up
    static constexpr unsigned entryBits = 13;
    static constexpr uint32_t entryMask = (1u << entryBits) - 1;
    static constexpr unsigned distanceBits = 32 - remainderBits - entryBits;
    static constexpr uint32_t distanceStep = 1u << entryBits;
    static constexpr unsigned farthest = (1u << distanceBits) - 1;
    // Tombstones waiting to be emptied: enough releases for the line of the
    // oldest to have come near, few enough to keep probe runs short.
    static constexpr unsigned pendingReleases = 32;
    // A probe run holds at most every key and every tombstone, so no
    // distance reaches farthest and a run always ends at an empty slot. A
    // tombstone shows that distance with no entry: it matches no probe's
    // tag, and it is not the empty slot.
    static_assert(farthest > adaptiveDictionarySize + pendingReleases && adaptiveDictionarySize + pendingReleases < slotBitsMask,
                  "distances fit their field");
    static constexpr uint32_t tombstoneKey = farthest << entryBits;
    // where_ of an entry whose key is not indexed, and the mark of a key in
    // the table of pairs (the rest is its index there).
    static constexpr uint32_t nowhere = 0xFFFFFFFFu;
    static constexpr uint32_t inPairs = 1u << 30;
    static_assert((literalCount * literalCount | (1u << slotBits)) <= inPairs, "indexes below the mark");

    static unsigned pairIndex(uint8_t first, uint8_t second) { return first << adaptiveLiteralBits | second; }

    static unsigned distanceIn(uint32_t slot) { return (slot >> entryBits) & farthest; }

    // Where a key's probe run stands and the tag that a slot holding the
    // key shows there; both move on together, slot by slot.
    struct Probe {
        uint32_t slot;
        uint32_t tag;
        void step() {
            slot = (slot + 1) & slotBitsMask;
            tag += distanceStep;
        }
    };

    static Probe probeFor(int16_t prefix, uint8_t suffix) {
        uint32_t code = static_cast<uint32_t>(prefix + literalCodes);
        return Probe{code << suffixLowBits ^ suffixSpread.home[suffix], suffixSpread.tag[suffix]};
    }

    // The quick search when it settles the choice, else the look at every
    // entry in turn, which also handles the wrap from the table's end to 1.
    uint16_t searchReusable(AdaptiveLzwStats& stats) {
        uint16_t quick = skipToAgeOne();
        if (quick != 0) return quick;
        unsigned best = ageAboveAll;
        uint16_t chosen = 0;
        uint16_t at = clockHand_;
        for (unsigned looked = 1; looked <= adaptiveDictionarySize; ++looked) {
            at = at == adaptiveDictionarySize ? 1 : static_cast<uint16_t>(at + 1);
            if (age_[at] < best) {
                best = age_[at];
                chosen = at;
            }
            if (--age_[at] == 0) {
                clockHand_ = at;
                if (looked == adaptiveDictionarySize) ++stats.fullCircleSearches;
                return chosen;
            }
        }
        ++stats.fullCircleSearches;
        return chosen;
    }

    // The usual search: ages 2 and up until an age 1 before the table's end.
    // Then the search stops there, the entry met has the lowest age, and the
    // ages passed drop by one. Gives 0, with the ages untouched, otherwise.
    // A block of ages is tested at once; the ages passed are lowered in one
    // loop once the entry is known.
    uint16_t skipToAgeOne() {
        const unsigned start = clockHand_ + 1u;
        // at + agesInBlock <= adaptiveDictionarySize + 1 keeps every block read inside age_.
        for (unsigned at = start; at + agesInBlock <= adaptiveDictionarySize + 1u; at += agesInBlock) {
            const LaneFlags low = lowAgeLanes(age_ + at);
            if (low == 0) continue;
            const unsigned found = at + firstLane(low);
            if (age_[found] == 0) return 0;
            // The ages passed drop by one: whole blocks before this one (all
            // 2 or more), then this block's lanes up to the one found.
            for (unsigned passed = start; passed < at; passed += agesInBlock) lowerLanes(age_ + passed, agesInBlock);
            lowerLanes(age_ + at, found - at + 1);
            clockHand_ = static_cast<uint16_t>(found);
            return clockHand_;
        }
        return 0;
    }


    uint8_t age_[adaptiveDictionarySize + 1] = {};
    uint16_t clockHand_ = 1;
    uint16_t highest_ = 0;  // the highest entry ever assigned
    uint32_t slots_[1u << slotBits] = {};
    uint16_t pairs_[literalCount * literalCount] = {};
    // Where each entry's key stands: a slot, inPairs and a pair, or nowhere.
    uint32_t where_[adaptiveDictionarySize + 1];
    uint32_t pending_[pendingReleases];  // tombstones' slots, nowhere in places not filled yet
    unsigned pendingNext_ = 0;             // the oldest place, filled next
};

// A zero-initialised T (a large record of plain arrays) alone in large
// pages. The dictionary's half megabyte spans more small pages than the
// first-level TLB holds, and its lookups go to them at random, one waiting
// on the other; in one large page none of them misses the TLB.
template <typename T>
class LargePageBlock {
public:
    LargePageBlock() {
        static_assert(std::is_trivially_destructible<T>::value, "freed without a destructor");
        void* memory = std::aligned_alloc(largePage, rounded);
        if (memory == nullptr) throw std::bad_alloc();
        adviseLargePages(memory, rounded);
        object_ = new (memory) T();
    }
    LargePageBlock(const LargePageBlock&) = delete;
    LargePageBlock& operator=(const LargePageBlock&) = delete;
    ~LargePageBlock() { std::free(object_); }
    T* get() const { return object_; }

private:
    static constexpr size_t rounded = (sizeof(T) + largePage - 1) & ~(largePage - 1);
    T* object_;
};

// The dictionary as each thread keeps it between members.
struct HeldDictionary {
    LargePageBlock<AdaptiveDictionary> block;
    void reset() { block.get()->reset(); }
};

// Packed data mostly takes a third to a half of the run-coded size, but
// can take more than all of it (9 bits for a literal). Reserving an eighth
// more than the whole costs only address space, and spares nearly every
// input a move of the buffer.
inline size_t expectedPackedSize(size_t runCodedSize) { return runCodedSize + runCodedSize / 8 + reserveSlack; }

}  // namespace selfext::adaptive
