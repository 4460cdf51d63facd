// Method-10 encoder: greedy longest match over a dictionary that mirrors the
// decoder's, entry for entry.
//
// Each step writes the longest dictionary string at the input position (or
// the byte as a literal), then assigns the entry that the decoder will
// assign: the previous code's string followed by this code's first byte.
// Matching walks from a literal through (prefix code, byte) keys, so the path
// it takes is exactly the chain the decoder walks for that code, and the ages
// it marks are the decoder's. Once the dictionary is full the reused entry is
// picked by the same clock search as the decoder's; its old key leaves the
// index and its new key enters. Its children keep their keys, because a
// key names the prefix by number and their strings change with it.
//
// Only entries reachable from a literal through current keys are ever found,
// so the encoder never writes a code that is unassigned or whose chain runs
// in a circle (an entry reused onto its own prefix chain is unreachable).
#include "tools/pack/adaptive_lzw_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/archive_format.h"
#include "tools/pack/join.h"
#include "tools/pack/run_length_encoder.h"
#include "tools/pack/table_cache.h"
#include "tools/pack/task_pool.h"

namespace selfext {

namespace {

// The code numbers, widths, mode rule and ages are the format's
// (format/archive_format.h).
const uint32_t kLiteralCount = 256;
const uint32_t kEndCodeInCodeMode = codeModeOffset + adaptiveEndCode;
const unsigned kAgeAboveAny = 257;
const size_t kReserveSlack = 64;  // room for the first and the end code, the padding and the last byte

uint16_t widthLimitFor(unsigned width, bool literalMode) {
    return static_cast<uint16_t>((1u << width) - (literalMode ? 0 : codeModeOffset));
}

int16_t literalCode(uint8_t byte) { return static_cast<int16_t>(~byte); }

const unsigned kSlotBits = 16;
const unsigned kRemainderBits = 5;  // the suffix's top bits, kept in the slot
const unsigned kSuffixLowBits = adaptiveLiteralBits - kRemainderBits;
const uint32_t kGoldenRatio32 = 0x9E3779B1u;  // 2^32 / golden ratio: scatters small numbers
// Per suffix byte: the bits that its key's home is the prefix code
// (shifted) xor'ed with, and the slot tag of its remainder. The home
// costs a shift and an xor of the code the previous lookup gave; the
// rest is known before that lookup ends. Given the home and the
// remainder, the key follows: the spread of the remainder undoes the xor.
struct SuffixSpread {
    uint16_t home[kLiteralCount];
    uint32_t tag[kLiteralCount];
    constexpr SuffixSpread() : home(), tag() {
        for (unsigned byte = 0; byte < kLiteralCount; ++byte) {
            uint32_t remainder = byte >> kSuffixLowBits;
            uint32_t scatter = ((remainder + 1) * kGoldenRatio32) >> (32 - kSlotBits);
            home[byte] = static_cast<uint16_t>((byte & ((1u << kSuffixLowBits) - 1)) ^ scatter);
            tag[byte] = remainder << (32 - kRemainderBits);
        }
    }
};
constexpr SuffixSpread kSuffixSpread;

// A block of ages for the reuse search, with a flag for each age of 0 or 1:
// sixteen in an SSE2 register where there is one (every x86-64), else eight
// in a 64-bit word.
#if defined(__SSE2__)
const unsigned kAgesPerBlock = 16;
using LaneFlags = unsigned;  // bit n for lane n

LaneFlags lowAgeLanes(const uint8_t* ages) {
    // Saturating subtraction of 1 takes exactly the ages 0 and 1 to 0.
    __m128i lowered = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ages)), _mm_set1_epi8(1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered, _mm_setzero_si128())));
}

unsigned firstLane(LaneFlags flags) { return static_cast<unsigned>(__builtin_ctz(flags)); }

// Lowers the first `count` ages of the block by one (adds -1 in lanes below count).
void lowerLanes(uint8_t* ages, unsigned count) {
    static const uint8_t kLaneIndex[kAgesPerBlock] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneIndex));
    __m128i below = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(count)));
    __m128i* block = reinterpret_cast<__m128i*>(ages);
    _mm_storeu_si128(block, _mm_add_epi8(_mm_loadu_si128(block), below));
}
#else
const unsigned kAgesPerBlock = 8;
using LaneFlags = uint64_t;  // bit 7 of byte n for lane n; only the lowest is exact
const uint64_t kEveryByte = 0x0101010101010101ull;

LaneFlags lowAgeLanes(const uint8_t* ages) {
    uint64_t word;
    std::memcpy(&word, ages, sizeof word);
    // With bit 0 cleared, an age of 0 or 1 is a zero byte. The borrow of the
    // test can only mark bytes above a true zero.
    uint64_t cleared = word & ~kEveryByte;
    return (cleared - kEveryByte) & ~cleared & kEveryByte << 7;
}

unsigned firstLane(LaneFlags flags) { return static_cast<unsigned>(__builtin_ctzll(flags)) / 8; }

// Lowers the first `count` ages of the block by one; they are all 1 or
// more, so no byte borrows from its neighbour.
void lowerLanes(uint8_t* ages, unsigned count) {
    uint64_t word;
    std::memcpy(&word, ages, sizeof word);
    word -= kEveryByte >> 8 * (kAgesPerBlock - count);
    std::memcpy(ages, &word, sizeof word);
}
#endif

// The encoder's copy of the dictionary, with two indexes from (prefix code,
// suffix byte) to entry.
//
// Entries of two bytes (a literal's code as prefix), the first step of every
// match, stand in a table indexed by the two bytes themselves (128 KB): that
// lookup waits for no earlier one, so it starts as soon as a code begins.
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
class Dictionary {
public:
    Dictionary() {
        std::fill(std::begin(where_), std::end(where_), kNowhere);
        std::fill(std::begin(pending_), std::end(pending_), kNowhere);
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
            if ((slot & ~kEntryMask) == probe.tag) return static_cast<uint16_t>(slot & kEntryMask);
            if (slot == 0) return 0;
        }
    }

    void markUsed(uint16_t entry) { age_[entry] = ageUsed; }

    // Gives entry `entry` its (new) string and key. Where an older entry
    // has the same string, the key stays with the older one when
    // `olderKeeps` is set, else the newer one takes it over.
    void assign(uint16_t entry, int16_t prefix, uint8_t suffix, bool olderKeeps = false) {
        prefix_[entry] = prefix;
        suffix_[entry] = suffix;
        age_[entry] = ageAssigned;
        if (entry > highest_) highest_ = entry;
        if (prefix < 0) {
            uint32_t pair = pairIndex(static_cast<uint8_t>(~prefix), suffix);
            if (pairs_[pair] != 0 && olderKeeps) {
                where_[entry] = kNowhere;
                return;
            }
            if (pairs_[pair] != 0) where_[pairs_[pair]] = kNowhere;
            pairs_[pair] = entry;
            where_[entry] = kInPairs | pair;
            return;
        }
        for (Probe probe = probeFor(prefix, suffix);; probe.step()) {
            uint32_t slot = slots_[probe.slot];
            // A key that is already there belongs to an older entry with the
            // same string; the one that loses the key stays valid but is no
            // longer found.
            if (slot == 0 || (slot & ~kEntryMask) == probe.tag) {
                if (slot != 0 && olderKeeps) {
                    where_[entry] = kNowhere;
                    return;
                }
                if (slot != 0) where_[slot & kEntryMask] = kNowhere;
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
            if (at != kNowhere && (at & kInPairs) != 0) pairs_[at & ~kInPairs] = 0;
            if (at != kNowhere && (at & kInPairs) == 0) slots_[at] = 0;
            where_[entry] = kNowhere;
            prefix_[entry] = 0;
            suffix_[entry] = 0;
            age_[entry] = 0;
        }
        for (uint32_t& tombstone : pending_) {
            if (tombstone != kNowhere) slots_[tombstone] = 0;
            tombstone = kNowhere;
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
    // lookups pass over; it is emptied kPendingReleases releases later,
    // when its line is near again.
    void release(uint16_t entry) {
        const uint32_t at = where_[entry];
        if (at == kNowhere) return;
        where_[entry] = kNowhere;
        if (at & kInPairs) {
            pairs_[at & ~kInPairs] = 0;
            return;
        }
        slots_[at] = kTombstone;
        const uint32_t due = pending_[pendingNext_];
        pending_[pendingNext_] = at;
        pendingNext_ = (pendingNext_ + 1) % kPendingReleases;
        if (due != kNowhere) empty(due);
    }

    // Empties the tombstone at `hole` by backward-shift deletion: a later
    // member of the run moves into the hole when its home lies at or before
    // the hole, that is when it is at least as far from home as from the
    // hole; it is then that much nearer home. Other tombstones stay where
    // they are: they hold no key, so no path from a home runs through them.
    void empty(uint32_t hole) {
        for (uint32_t next = (hole + 1) & kSlotMask; slots_[next] != 0; next = (next + 1) & kSlotMask) {
            const uint32_t slot = slots_[next];
            const uint32_t gap = (next - hole) & kSlotMask;
            if (slot == kTombstone || gap > distanceIn(slot)) continue;
            slots_[hole] = slot - gap * kDistanceStep;
            where_[slot & kEntryMask] = hole;
            hole = next;
        }
        slots_[hole] = 0;
    }

    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static constexpr int kLiteralCodes = 256;  // prefix codes run from -256 up
    static constexpr unsigned kEntryBits = 13;
    static constexpr uint32_t kEntryMask = (1u << kEntryBits) - 1;
    static constexpr unsigned kDistanceBits = 32 - kRemainderBits - kEntryBits;
    static constexpr uint32_t kDistanceStep = 1u << kEntryBits;
    static constexpr unsigned kFarthest = (1u << kDistanceBits) - 1;
    // Tombstones waiting to be emptied: enough releases for the line of the
    // oldest to have come near, few enough to keep probe runs short.
    static constexpr unsigned kPendingReleases = 32;
    // A probe run holds at most every key and every tombstone, so no
    // distance reaches kFarthest and a run always ends at an empty slot. A
    // tombstone shows that distance with no entry: it matches no probe's
    // tag, and it is not the empty slot.
    static_assert(kFarthest > adaptiveDictionarySize + kPendingReleases && adaptiveDictionarySize + kPendingReleases < kSlotMask,
                  "distances fit their field");
    static constexpr uint32_t kTombstone = kFarthest << kEntryBits;
    // where_ of an entry whose key is not indexed, and the mark of a key in
    // the table of pairs (the rest is its index there).
    static constexpr uint32_t kNowhere = 0xFFFFFFFFu;
    static constexpr uint32_t kInPairs = 1u << 30;
    static_assert((kLiteralCount * kLiteralCount | (1u << kSlotBits)) <= kInPairs, "indexes below the mark");

    static unsigned pairIndex(uint8_t first, uint8_t second) { return first << adaptiveLiteralBits | second; }

    static unsigned distanceIn(uint32_t slot) { return (slot >> kEntryBits) & kFarthest; }

    // Where a key's probe run stands and the tag that a slot holding the
    // key shows there; both move on together, slot by slot.
    struct Probe {
        uint32_t slot;
        uint32_t tag;
        void step() {
            slot = (slot + 1) & kSlotMask;
            tag += kDistanceStep;
        }
    };

    static Probe probeFor(int16_t prefix, uint8_t suffix) {
        uint32_t code = static_cast<uint32_t>(prefix + kLiteralCodes);
        return Probe{code << kSuffixLowBits ^ kSuffixSpread.home[suffix], kSuffixSpread.tag[suffix]};
    }

    // The quick search when it settles the choice, else the look at every
    // entry in turn, which also handles the wrap from the table's end to 1.
    uint16_t searchReusable(AdaptiveLzwStats& stats) {
        uint16_t quick = skipToAgeOne();
        if (quick != 0) return quick;
        unsigned best = kAgeAboveAny;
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
        // at + kAgesPerBlock <= adaptiveDictionarySize + 1 keeps every block read inside age_.
        for (unsigned at = start; at + kAgesPerBlock <= adaptiveDictionarySize + 1u; at += kAgesPerBlock) {
            const LaneFlags low = lowAgeLanes(age_ + at);
            if (low == 0) continue;
            const unsigned found = at + firstLane(low);
            if (age_[found] == 0) return 0;
            // The ages passed drop by one: whole blocks before this one (all
            // 2 or more), then this block's lanes up to the one found.
            for (unsigned passed = start; passed < at; passed += kAgesPerBlock) lowerLanes(age_ + passed, kAgesPerBlock);
            lowerLanes(age_ + at, found - at + 1);
            clockHand_ = static_cast<uint16_t>(found);
            return clockHand_;
        }
        return 0;
    }


    int16_t prefix_[adaptiveDictionarySize + 1] = {};
    uint8_t suffix_[adaptiveDictionarySize + 1] = {};
    uint8_t age_[adaptiveDictionarySize + 1] = {};
    uint16_t clockHand_ = 1;
    uint16_t highest_ = 0;  // the highest entry ever assigned
    uint32_t slots_[1u << kSlotBits] = {};
    uint16_t pairs_[kLiteralCount * kLiteralCount] = {};
    // Where each entry's key stands: a slot, kInPairs and a pair, or kNowhere.
    uint32_t where_[adaptiveDictionarySize + 1];
    uint32_t pending_[kPendingReleases];  // tombstones' slots, kNowhere in places not filled yet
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
        void* memory = std::aligned_alloc(kLargePage, kRounded);
        if (memory == nullptr) throw std::bad_alloc();
        adviseLargePages(memory, kRounded);
        object_ = new (memory) T();
    }
    LargePageBlock(const LargePageBlock&) = delete;
    LargePageBlock& operator=(const LargePageBlock&) = delete;
    ~LargePageBlock() { std::free(object_); }
    T* get() const { return object_; }

private:
    static constexpr size_t kLargePage = size_t(1) << 21;
    static constexpr size_t kRounded = (sizeof(T) + kLargePage - 1) & ~(kLargePage - 1);
    T* object_;
};

// The dictionary as each thread keeps it between members.
struct HeldDictionary {
    LargePageBlock<Dictionary> block;
    void reset() { block.get()->reset(); }
};

}  // namespace

AdaptiveCodeWriter::AdaptiveCodeWriter(uint8_t firstByte, size_t expectedBytes) {
    out_.reserve(expectedBytes + spareBytes);
    adviseLargePages(out_.data(), out_.capacity());
    out_.resize(spareBytes);
    stats_.maximumWidth = codeWidth_;
    putBits(static_cast<uint32_t>(firstByte) << 1, 1 + adaptiveLiteralBits);  // the unread bit is 0
}

// Within the reserved space where it is enough, so that a small member's
// output keeps the capacity reserved for it rather than a whole step.
void AdaptiveCodeWriter::makeRoom() {
    const size_t kGrowth = 1 << 16;
    const size_t reserved = out_.capacity() - out_.size();
    out_.resize(out_.size() + (reserved >= spareBytes ? std::min(kGrowth, reserved) : kGrowth));
}

// In literal mode a flag (0 literal, 1 phrase) and then the byte in 8 bits
// or the code in the code width; in code mode one field of the code width:
// 255 - byte, or code + 256.
uint16_t AdaptiveCodeWriter::writeCode(bool isPhrase, uint16_t byteOrCode) {
    const uint32_t value = byteOrCode;
    const uint32_t flagged = value << 1 | static_cast<uint32_t>(isPhrase);
    const unsigned flaggedBits = 1 + (isPhrase ? codeWidth_ : adaptiveLiteralBits);
    const uint32_t shifted = isPhrase ? value + codeModeOffset : kLiteralCount - 1 - value;
    putBits(literalMode_ ? flagged : shifted, literalMode_ ? flaggedBits : codeWidth_);
    stats_.literals += !isPhrase;
    stats_.phrases += isPhrase;
    return endStep(isPhrase);
}

// The decoder's bookkeeping after a code: history, mode, width, assignment.
uint16_t AdaptiveCodeWriter::endStep(bool isPhrase) {
    phraseCount_ += static_cast<int>(isPhrase) - history_[historyPos_];
    history_[historyPos_] = isPhrase;
    if (++historyPos_ == modeHistoryLength) historyPos_ = 0;

    bool wantLiteral = phraseCount_ < codeModePhraseCount;
    if (wantLiteral != literalMode_) {
        literalMode_ = wantLiteral;
        widthLimit_ = widthLimitFor(codeWidth_, literalMode_);
        ++(literalMode_ ? stats_.switchesToLiteralMode : stats_.switchesToCodeMode);
    }
    if (lastAssigned_ == dictionarySize) return 0;
    ++lastAssigned_;
    if (lastAssigned_ >= widthLimit_ && codeWidth_ < adaptiveLargestWidth) {
        widthLimit_ = widthLimitFor(++codeWidth_, literalMode_);
        stats_.maximumWidth = std::max(stats_.maximumWidth, codeWidth_);
    }
    return lastAssigned_;
}

std::vector<uint8_t> AdaptiveCodeWriter::finish() {
    stats_.endCodeBit = bitCount_;
    stats_.endedInCodeMode = !literalMode_;
    if (literalMode_)
        putBits(1, 1 + codeWidth_);  // flag 1, then 0
    else
        putBits(kEndCodeInCodeMode, codeWidth_);
    if (pendingCount_ != 0) putBits(0, 8 - pendingCount_);
    putBits(0, 8);
    out_.resize(used_);
    return std::move(out_);
}

namespace {

// Run-length coded bytes handed to the encoder a block at a time. The whole
// file is coded block by block as the encoder goes, so that the coded bytes
// are read back from the nearest cache instead of from a coded copy of the
// file, which would be as large as the file and push the dictionary out of
// the cache on its way. A run that crosses a block's end is cut there into
// two runs; the decoder gives the same bytes for both forms.
class RunCodedBlocks {
public:
    // The coded bytes of the `size` bytes at `data` (already coded when
    // `coded` is set, and then as one block).
    RunCodedBlocks(const uint8_t* data, size_t size, bool coded) : data_(data), size_(size), coded_(coded) {}
    // The coded bytes of what `source` gives.
    explicit RunCodedBlocks(const InputSource& source) : source_(&source) {}

    // Points `begin` and `end` at the next block, which is never empty, and
    // gives true; gives false at the end, leaving them as they were.
    bool next(const uint8_t*& begin, const uint8_t*& end) {
        if (coded_) {
            if (taken_ == size_) return false;
            begin = data_;
            end = data_ + size_;
            taken_ = size_;
            return true;
        }
        if (!takePlain()) return false;
        codedBytes_ = encodeRuns(plain_);
        begin = codedBytes_.data();
        end = codedBytes_.data() + codedBytes_.size();
        return true;
    }

private:
    // The next block of plain input into plain_; false when there is none.
    // A block from a source is filled up to the whole block size as well,
    // however the source hands its bytes over, so that the blocks and with
    // them the coded runs are the same as for the input in memory.
    bool takePlain() {
        if (source_ == nullptr) {
            if (taken_ == size_) return false;
            const size_t size = std::min(kBlockInput, size_ - taken_);
            plain_.assign(data_ + taken_, data_ + taken_ + size);
            taken_ += size;
            return true;
        }
        plain_.resize(kBlockInput);
        size_t filled = 0;
        while (filled < kBlockInput) {
            const size_t got = (*source_)(plain_.data() + filled, kBlockInput - filled);
            if (got == 0) break;
            filled += got;
        }
        plain_.resize(filled);
        return filled != 0;
    }

    // Input per block: small enough for the block and its coding to stay in
    // the first-level cache beside the encoder's hottest tables.
    static constexpr size_t kBlockInput = 16384;
    const uint8_t* const data_ = nullptr;
    const size_t size_ = 0;
    const bool coded_ = false;
    const InputSource* const source_ = nullptr;
    size_t taken_ = 0;
    std::vector<uint8_t> plain_, codedBytes_;
};

// The greedy encoder over the blocks of `source` (at least one byte).
// `expectedBytes` sizes the output up front.
std::vector<uint8_t> encodeBlocks(RunCodedBlocks& source, const uint8_t* at, const uint8_t* end,
                                  size_t expectedBytes, AdaptiveLzwStats* stats) {
    const CachedTable<HeldDictionary> held;
    Dictionary* const dictionary = held->block.get();
    AdaptiveLzwStats own;
    AdaptiveCodeWriter writer(*at, expectedBytes);
    int16_t previous = literalCode(*at++);
    // Invariant: every read is at `at` after a test that it is below `end`,
    // and `at` and `end` bound one block (a new block moves both).
    for (;;) {
        if (at == end && !source.next(at, end)) break;
        const uint8_t first = *at++;
        size_t phraseLength = 1;
        int16_t code = literalCode(first);
        if (at == end) source.next(at, end);
        uint16_t entry = at < end ? dictionary->findPair(first, *at) : 0;
        while (entry != 0) {
            dictionary->markUsed(entry);
            code = static_cast<int16_t>(entry);
            ++phraseLength;
            if (++at == end && !source.next(at, end)) break;
            entry = dictionary->find(code, *at);
        }
        own.longestPhrase = std::max(own.longestPhrase, phraseLength);
        const bool isPhrase = code > 0;
        uint16_t newCode = writer.writeCode(isPhrase, isPhrase ? static_cast<uint16_t>(code) : first);
        if (newCode == 0) {
            newCode = dictionary->takeReusable(own);
            ++own.entriesReused;
        }
        dictionary->assign(newCode, previous, first);
        previous = code;
    }
    std::vector<uint8_t> packed = writer.finish();
    if (stats) {
        *stats = writer.stats();
        stats->entriesReused = own.entriesReused;
        stats->fullCircleSearches = own.fullCircleSearches;
        stats->longestPhrase = own.longestPhrase;
    }
    return packed;
}

// Packed data mostly takes a third to a half of the run-coded size, but
// can take more than all of it (9 bits for a literal). Reserving an eighth
// more than the whole costs only address space, and spares nearly every
// input a move of the buffer.
size_t expectedPackedSize(size_t runCodedSize) { return runCodedSize + runCodedSize / 8 + kReserveSlack; }

// --- The tight encoder ---------------------------------------------------------
//
// One-step lookahead with a threshold. At each position the greedy phrase
// of L bytes is the default; a shorter phrase of k bytes is taken instead
// when k plus the longest match at k reaches at least 2 + L/4 bytes further
// than L plus the longest match at L. Plain lookahead (any gain at all) came
// out larger than greedy: every departure makes the next entry a copy of a
// string the dictionary already has (the k-byte phrase and its next byte are
// a prefix of the greedy phrase), a slot spent for nothing.
//
// Measured on 2 MB of the C++ library headers and 1 MB of libstdc++ and
// cmake, departures tried from the 16 longest prefixes (packed bytes;
// greedy 660,043 and 402,923):
//   threshold   text      binary        threshold   text      binary
//   2 + L/4     591,657   385,496       1 + L/4     591,722   390,589
//   3 + L/4     604,505   388,063       2 + L/2     612,324   389,584
//   2 + L/8     589,462   391,358       any gain    larger than greedy
// 2 + L/8 gains 0.4% on text and loses 1.5% on binaries.
//
// When the new entry copies an older one, the older keeps the key: its
// string may already have entries built on it, which a newer twin would cut
// off from every match; the twin is never matched, stays at the age of a
// fresh entry and is soon reused. Giving the key to the newer entry made
// text 3.5% and binaries 1.4% larger. The ages the decoder sets are those of
// the chain of the code written, so the lookahead's own walks mark nothing.
const unsigned kLookaheadFloor = 2;  // the threshold: kLookaheadFloor + L / kLookaheadShare
const unsigned kLookaheadShare = 4;
// Departures are tried from the kLookaheadSpan longest prefixes of the
// greedy phrase; with a span of 8, 81% of the departures taken dropped one
// byte and 97% three or fewer. Spans of 2, 3, 4, 8 and 16 gave 594,408,
// 593,284, 594,486, 590,038 and 591,657 bytes of text: 8 saves 0.5% more
// than 3 for a third more time, and trying every prefix would make long
// phrases cost their length squared.
const size_t kLookaheadSpan = 3;

// The longest dictionary string at `at`: its length, with the code of each
// of its prefixes in `codes` (codes[j] for j + 1 bytes). No walk is longer
// than the dictionary has entries, as no chain runs through an entry twice.
size_t longestMatch(const Dictionary& dictionary, const uint8_t* at, const uint8_t* end, int16_t* codes) {
    int16_t code = literalCode(*at);
    codes[0] = code;
    size_t length = 1;
    uint16_t entry = at + 1 < end ? dictionary.findPair(at[0], at[1]) : 0;
    while (entry != 0) {
        code = static_cast<int16_t>(entry);
        codes[length] = code;
        if (at + ++length == end) break;
        entry = dictionary.find(code, at[length]);
    }
    return length;
}

// The longest match at each of `count` places, walked side by side: each
// walk waits on its own lookups only, so the walks' lookups overlap.
void longestMatches(const Dictionary& dictionary, const uint8_t* const* places, size_t count, const uint8_t* end,
                    size_t* lengths) {
    int16_t codes[kLookaheadSpan + 1];
    size_t alive = 0;
    size_t lanes[kLookaheadSpan + 1];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = places[i];
        lengths[i] = 1;
        if (at + 1 == end) continue;
        const uint16_t entry = dictionary.findPair(at[0], at[1]);
        if (entry == 0) continue;
        lengths[i] = 2;
        codes[i] = static_cast<int16_t>(entry);
        if (at + 2 != end) lanes[alive++] = i;
    }
    while (alive != 0) {
        size_t kept = 0;
        for (size_t j = 0; j < alive; ++j) {
            const size_t i = lanes[j];
            const uint16_t entry = dictionary.find(codes[i], places[i][lengths[i]]);
            if (entry == 0) continue;
            codes[i] = static_cast<int16_t>(entry);
            if (places[i] + ++lengths[i] != end) lanes[kept++] = i;
        }
        alive = kept;
    }
}

// The length of the phrase to write at `at`, whose greedy phrase has
// `greedy` bytes. The greedy match at its end goes to `next` (the walk and
// its codes), as it is most often the next step's greedy phrase.
struct NextMatch {
    const uint8_t* at = nullptr;  // null: no walk kept
    size_t length = 0;
    int16_t* codes;
};

size_t lookaheadLength(const Dictionary& dictionary, const uint8_t* at, const uint8_t* end, size_t greedy,
                       NextMatch& next) {
    next.at = nullptr;
    if (greedy < 2 || at + greedy == end) return greedy;
    next.at = at + greedy;
    next.length = longestMatch(dictionary, next.at, end, next.codes);
    const uint8_t* places[kLookaheadSpan];
    size_t lengths[kLookaheadSpan];
    size_t count = 0;
    for (size_t k = greedy - 1; k >= 1 && k + kLookaheadSpan >= greedy; --k) places[count++] = at + k;
    longestMatches(dictionary, places, count, end, lengths);
    const size_t goal = greedy + next.length + kLookaheadFloor + greedy / kLookaheadShare;
    size_t best = greedy, reach = goal - 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t covered = static_cast<size_t>(places[i] - at) + lengths[i];
        if (covered > reach) {
            reach = covered;
            best = static_cast<size_t>(places[i] - at);
        }
    }
    return best;
}

// The greedy match at `at`: the walk kept in `next` where it is still the
// dictionary's, else a fresh one. A step since that walk has assigned one
// entry: where that entry was reused, its old key is gone, and the walk
// holds only if it did not pass through it; the new key can only lengthen
// the walk at its end, as every key along it is older and kept.
size_t greedyMatch(const Dictionary& dictionary, const uint8_t* at, const uint8_t* end, NextMatch& next,
                   uint16_t reused, int16_t*& codes) {
    if (next.at != at) return longestMatch(dictionary, at, end, codes);
    for (size_t j = 1; j < next.length; ++j)
        if (next.codes[j] == static_cast<int16_t>(reused)) return longestMatch(dictionary, at, end, codes);
    std::swap(codes, next.codes);
    size_t length = next.length;
    if (length == 1 && at + 1 < end) {
        const uint16_t entry = dictionary.findPair(at[0], at[1]);
        if (entry == 0) return length;
        codes[length++] = static_cast<int16_t>(entry);
    }
    while (at + length < end) {
        const uint16_t entry = dictionary.find(codes[length - 1], at[length]);
        if (entry == 0) break;
        codes[length++] = static_cast<int16_t>(entry);
    }
    return length;
}

std::vector<uint8_t> encodeTight(const uint8_t* at, const uint8_t* end) {
    const CachedTable<HeldDictionary> held;
    Dictionary* const dictionary = held->block.get();
    AdaptiveLzwStats own;
    AdaptiveCodeWriter writer(*at, expectedPackedSize(static_cast<size_t>(end - at)));
    int16_t previous = literalCode(*at++);
    std::vector<int16_t> paths(2 * (adaptiveDictionarySize + 1));
    int16_t* codes = paths.data();
    NextMatch next;
    next.codes = paths.data() + adaptiveDictionarySize + 1;
    uint16_t reused = 0;
    while (at < end) {
        const size_t greedy = greedyMatch(*dictionary, at, end, next, reused, codes);
        const size_t length = lookaheadLength(*dictionary, at, end, greedy, next);
        const int16_t code = codes[length - 1];
        const uint8_t first = *at;
        at += length;
        for (size_t j = 1; j < length; ++j) dictionary->markUsed(static_cast<uint16_t>(codes[j]));
        const bool isPhrase = code > 0;
        uint16_t newCode = writer.writeCode(isPhrase, isPhrase ? static_cast<uint16_t>(code) : first);
        reused = newCode == 0 ? dictionary->takeReusable(own) : 0;
        dictionary->assign(reused != 0 ? reused : newCode, previous, first, true);
        previous = code;
    }
    return writer.finish();
}


// The encoder over every block of `source`, which must give at least one.
std::vector<uint8_t> encodeAll(RunCodedBlocks& source, size_t expectedBytes, AdaptiveLzwStats* stats) {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    if (!source.next(at, end)) throw std::invalid_argument("method 10 cannot pack empty data");
    return encodeBlocks(source, at, end, expectedBytes, stats);
}

}  // namespace

std::vector<uint8_t> encodeAdaptiveLzw(const std::vector<uint8_t>& runCoded, AdaptiveLzwStats* stats) {
    RunCodedBlocks source(runCoded.data(), runCoded.size(), true);
    return encodeAll(source, expectedPackedSize(runCoded.size()), stats);
}

std::vector<uint8_t> packMethod10(const std::vector<uint8_t>& data, AdaptiveLzwStats* stats) {
    return packMethod10(data.data(), data.size(), stats);
}

std::vector<uint8_t> packMethod10(const uint8_t* data, size_t size, AdaptiveLzwStats* stats) {
    RunCodedBlocks source(data, size, false);
    return encodeAll(source, expectedPackedSize(size), stats);
}

std::vector<uint8_t> packMethod10Tight(const uint8_t* data, size_t size) {
    if (size == 0) throw std::invalid_argument("method 10 cannot pack empty data");
    const std::vector<uint8_t> runCoded = encodeRuns(data, size);
    std::vector<uint8_t> greedy, tight;
    runSideBySide({[&] { greedy = packMethod10(data, size); },
                   [&] { tight = encodeTight(runCoded.data(), runCoded.data() + runCoded.size()); }});
    return tight.size() < greedy.size() ? std::move(tight) : std::move(greedy);
}

std::vector<uint8_t> packMethod10(const InputSource& input, size_t expectedSize, AdaptiveLzwStats* stats) {
    RunCodedBlocks source(input);
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    if (!source.next(at, end)) return {};
    return encodeBlocks(source, at, end, expectedPackedSize(expectedSize), stats);
}

}  // namespace selfext
