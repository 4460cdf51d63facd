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
#include <cstring>
#include <memory>

#include "tools/pack/run_length_encoder.h"

namespace selfext {

namespace {

const unsigned kLiteralBits = 8;
const uint32_t kCodeModeOffset = 256;
const uint32_t kLiteralCount = 256;
const uint32_t kEndCodeInCodeMode = 256;
const unsigned kHistoryLength = AdaptiveCodeWriter::historyLength;
const int kCodeModePhraseCount = 375;
const unsigned kWidestCode = 13;
const uint8_t kAgeAssigned = 2;
const uint8_t kAgeUsed = 4;
const unsigned kAgeAboveAny = 257;
const uint16_t kEntries = AdaptiveCodeWriter::dictionarySize;

uint16_t widthLimitFor(unsigned width, bool literalMode) {
    return static_cast<uint16_t>((1u << width) - (literalMode ? 0 : kCodeModeOffset));
}

int16_t literalCode(uint8_t byte) { return static_cast<int16_t>(~byte); }

const unsigned kSlotBits = 16;
const unsigned kRemainderBits = 5;  // the suffix's top bits, kept in the slot
const unsigned kSuffixLowBits = kLiteralBits - kRemainderBits;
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

    void markUsed(uint16_t entry) { age_[entry] = kAgeUsed; }

    // Gives entry `entry` its (new) string and key.
    void assign(uint16_t entry, int16_t prefix, uint8_t suffix) {
        prefix_[entry] = prefix;
        suffix_[entry] = suffix;
        age_[entry] = kAgeAssigned;
        if (prefix < 0) {
            pairs_[pairIndex(static_cast<uint8_t>(~prefix), suffix)] = entry;
            return;
        }
        for (Probe probe = probeFor(prefix, suffix);; probe.step()) {
            uint32_t slot = slots_[probe.slot];
            // A key that is already there belongs to an older entry with the
            // same string; the newer entry takes it over, the older one stays
            // valid but is no longer found.
            if (slot == 0 || (slot & ~kEntryMask) == probe.tag) {
                slots_[probe.slot] = probe.tag | entry;
                return;
            }
        }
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
    void release(uint16_t entry) {
        if (prefix_[entry] < 0) {
            uint16_t& pair = pairs_[pairIndex(static_cast<uint8_t>(~prefix_[entry]), suffix_[entry])];
            if (pair == entry) pair = 0;
            return;
        }
        Probe probe = probeFor(prefix_[entry], suffix_[entry]);
        for (;; probe.step()) {
            uint32_t slot = slots_[probe.slot];
            if (slot == 0) return;
            if ((slot & ~kEntryMask) == probe.tag) {
                if ((slot & kEntryMask) != entry) return;
                break;
            }
        }
        // Backward-shift deletion: a later member of the run moves into the
        // hole when its home lies at or before the hole, that is when it is
        // at least as far from home as from the hole; it is then that much
        // nearer home.
        uint32_t hole = probe.slot;
        for (uint32_t next = (hole + 1) & kSlotMask; slots_[next] != 0; next = (next + 1) & kSlotMask) {
            uint32_t gap = (next - hole) & kSlotMask;
            if (gap > distanceIn(slots_[next])) continue;
            slots_[hole] = slots_[next] - gap * kDistanceStep;
            hole = next;
        }
        slots_[hole] = 0;
    }

    static const uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static const int kLiteralCodes = 256;  // prefix codes run from -256 up
    static const unsigned kEntryBits = 13;
    static const uint32_t kEntryMask = (1u << kEntryBits) - 1;
    static const unsigned kDistanceBits = 32 - kRemainderBits - kEntryBits;
    static const uint32_t kDistanceStep = 1u << kEntryBits;
    static const unsigned kFarthest = (1u << kDistanceBits) - 1;
    // A probe run holds at most every key, so no distance outgrows its field
    // and a run always ends at an empty slot.
    static_assert(kFarthest >= kEntries - 1u && kEntries < kSlotMask, "distances fit their field");

    static unsigned pairIndex(uint8_t first, uint8_t second) { return first << kLiteralBits | second; }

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
        for (unsigned looked = 1; looked <= kEntries; ++looked) {
            at = at == kEntries ? 1 : static_cast<uint16_t>(at + 1);
            if (age_[at] < best) {
                best = age_[at];
                chosen = at;
            }
            if (--age_[at] == 0) {
                clockHand_ = at;
                if (looked == kEntries) ++stats.fullCircleSearches;
                return chosen;
            }
        }
        ++stats.fullCircleSearches;
        return chosen;
    }

    // The usual search: ages 2 and up until an age 1 before the table's end.
    // Then the search stops there, the entry met has the lowest age, and the
    // ages passed drop by one. Gives 0, with the ages untouched, otherwise.
    // Eight ages are tested at once: with bit 0 cleared, an age of 0 or 1
    // is a zero byte. The lowest such byte is found exactly (the borrow of
    // the test can only mark bytes above a true zero).
    uint16_t skipToAgeOne() {
        const unsigned start = clockHand_ + 1u;
        // at + 8 <= kEntries + 1 keeps every eight-byte read inside age_.
        for (unsigned at = start; at + 8 <= kEntries + 1u; at += 8) {
            uint64_t ages;
            std::memcpy(&ages, age_ + at, sizeof ages);
            uint64_t cleared = ages & ~kEveryByte;
            uint64_t zero = (cleared - kEveryByte) & ~cleared & kEveryByte << 7;
            if (zero == 0) continue;
            unsigned lowBits = static_cast<unsigned>(__builtin_ctzll(zero)) + 1;  // bytes up to the one found
            unsigned found = at + lowBits / 8 - 1;
            if (age_[found] == 0) return 0;
            // The ages passed drop by one: whole words before this one (all
            // 2 or more), then this word's bytes up to the one found (all 1
            // or more), so no byte borrows from its neighbour.
            for (unsigned passed = start; passed < at; passed += 8) lowerAges(passed, kEveryByte);
            lowerAges(at, kEveryByte & (lowBits == 64 ? ~0ull : (1ull << lowBits) - 1));
            clockHand_ = static_cast<uint16_t>(found);
            return clockHand_;
        }
        return 0;
    }

    void lowerAges(unsigned at, uint64_t ones) {
        uint64_t ages;
        std::memcpy(&ages, age_ + at, sizeof ages);
        ages -= ones;
        std::memcpy(age_ + at, &ages, sizeof ages);
    }

    static const uint64_t kEveryByte = 0x0101010101010101ull;

    int16_t prefix_[kEntries + 1] = {};
    uint8_t suffix_[kEntries + 1] = {};
    uint8_t age_[kEntries + 1] = {};
    uint16_t clockHand_ = 1;
    uint32_t slots_[1u << kSlotBits] = {};
    uint16_t pairs_[kLiteralCount * kLiteralCount] = {};
};

}  // namespace

AdaptiveCodeWriter::AdaptiveCodeWriter(uint8_t firstByte, size_t expectedBytes)
    : out_(expectedBytes + spareBytes) {
    stats_.maximumWidth = codeWidth_;
    putBits(static_cast<uint32_t>(firstByte) << 1, 1 + kLiteralBits);  // the unread bit is 0
}

void AdaptiveCodeWriter::makeRoom() { out_.resize(out_.size() * 2); }

// In literal mode a flag (0 literal, 1 phrase) and then the byte in 8 bits
// or the code in the code width; in code mode one field of the code width:
// 255 - byte, or code + 256.
uint16_t AdaptiveCodeWriter::writeCode(bool isPhrase, uint16_t byteOrCode) {
    const uint32_t value = byteOrCode;
    const uint32_t flagged = value << 1 | static_cast<uint32_t>(isPhrase);
    const unsigned flaggedBits = 1 + (isPhrase ? codeWidth_ : kLiteralBits);
    const uint32_t shifted = isPhrase ? value + kCodeModeOffset : kLiteralCount - 1 - value;
    putBits(literalMode_ ? flagged : shifted, literalMode_ ? flaggedBits : codeWidth_);
    stats_.literals += !isPhrase;
    stats_.phrases += isPhrase;
    return endStep(isPhrase);
}

// The decoder's bookkeeping after a code: history, mode, width, assignment.
uint16_t AdaptiveCodeWriter::endStep(bool isPhrase) {
    phraseCount_ += static_cast<int>(isPhrase) - history_[historyPos_];
    history_[historyPos_] = isPhrase;
    if (++historyPos_ == kHistoryLength) historyPos_ = 0;

    bool wantLiteral = phraseCount_ < kCodeModePhraseCount;
    if (wantLiteral != literalMode_) {
        literalMode_ = wantLiteral;
        widthLimit_ = widthLimitFor(codeWidth_, literalMode_);
        ++(literalMode_ ? stats_.switchesToLiteralMode : stats_.switchesToCodeMode);
    }
    if (lastAssigned_ == dictionarySize) return 0;
    ++lastAssigned_;
    if (lastAssigned_ >= widthLimit_ && codeWidth_ < kWidestCode) {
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

std::vector<uint8_t> encodeAdaptiveLzw(const std::vector<uint8_t>& runCoded, AdaptiveLzwStats* stats) {
    auto dictionary = std::make_unique<Dictionary>();
    AdaptiveLzwStats own;
    // Packed data mostly takes a third to a half of the run-coded size.
    AdaptiveCodeWriter writer(runCoded.at(0), runCoded.size() / 2);
    int16_t previous = literalCode(runCoded[0]);
    const size_t length = runCoded.size();
    size_t at = 1;
    while (at < length) {
        const size_t start = at;
        int16_t code = literalCode(runCoded[at++]);
        uint16_t entry = at < length ? dictionary->findPair(runCoded[start], runCoded[at]) : 0;
        while (entry != 0) {
            dictionary->markUsed(entry);
            code = static_cast<int16_t>(entry);
            if (++at == length) break;
            entry = dictionary->find(code, runCoded[at]);
        }
        own.longestPhrase = std::max(own.longestPhrase, at - start);
        const bool isPhrase = code > 0;
        uint16_t newCode = writer.writeCode(isPhrase, isPhrase ? static_cast<uint16_t>(code) : runCoded[start]);
        if (newCode == 0) {
            newCode = dictionary->takeReusable(own);
            ++own.entriesReused;
        }
        dictionary->assign(newCode, previous, runCoded[start]);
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

std::vector<uint8_t> packMethod10(const std::vector<uint8_t>& data, AdaptiveLzwStats* stats) {
    return encodeAdaptiveLzw(encodeRuns(data), stats);
}

}  // namespace selfext
