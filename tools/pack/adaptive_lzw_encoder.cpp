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
// hash table and its new key enters. Its children keep their keys, because a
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

// The encoder's copy of the dictionary, with a hash index from
// (prefix code, suffix byte) to entry: open addressing, linear probing,
// deletion by shifting later members of a probe run back.
class Dictionary {
public:
    uint16_t find(int16_t prefix, uint8_t suffix) const {
        uint32_t key = keyOf(prefix, suffix);
        for (uint32_t slot = home(key);; slot = (slot + 1) & kSlotMask) {
            if (keyIn(slots_[slot]) == key) return entryIn(slots_[slot]);
            if (slots_[slot] == 0) return 0;
        }
    }

    void markUsed(uint16_t entry) { age_[entry] = kAgeUsed; }

    // Gives entry `entry` its (new) string and key.
    void assign(uint16_t entry, int16_t prefix, uint8_t suffix) {
        prefix_[entry] = prefix;
        suffix_[entry] = suffix;
        age_[entry] = kAgeAssigned;
        uint32_t key = keyOf(prefix, suffix);
        uint32_t slot = home(key);
        while (slots_[slot] != 0 && keyIn(slots_[slot]) != key) slot = (slot + 1) & kSlotMask;
        // A key that is already there belongs to an older entry with the same
        // string; the newer entry takes it over, the older one stays valid.
        slots_[slot] = static_cast<uint64_t>(key) << kEntryBits | entry;
    }

    // The clock search for the entry to replace: ages every entry it passes,
    // stops at the first that drops to 0, or after looking at all of them.
    // The candidate is the first entry met with the lowest age.
    uint16_t takeReusable(AdaptiveLzwStats& stats) {
        uint16_t quick = skipToAgeOne();
        if (quick != 0) return release(quick);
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
                return release(chosen);
            }
        }
        ++stats.fullCircleSearches;
        return release(chosen);
    }

private:
    static const unsigned kSlotBits = 15;  // 32768 slots for at most 7935 keys: short probes
    static const uint32_t kSlotMask = (1u << kSlotBits) - 1;

    // Never 0, which marks an empty slot: prefix codes run from -256 up.
    static uint32_t keyOf(int16_t prefix, uint8_t suffix) {
        return static_cast<uint32_t>(prefix + 257) << 8 | suffix;
    }
    static uint32_t home(uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }
    // A slot holds its key and entry together, so a lookup touches one cache
    // line; 0 is an empty slot.
    static const unsigned kEntryBits = 16;
    static uint32_t keyIn(uint64_t slot) { return static_cast<uint32_t>(slot >> kEntryBits); }
    static uint16_t entryIn(uint64_t slot) { return static_cast<uint16_t>(slot); }

    // The usual search: ages 2 and up until an age 1 before the table's end.
    // Then the search stops there, the entry met has the lowest age, and the
    // ages passed drop by one. Gives 0, with the ages untouched, otherwise.
    // Eight ages are tested at once: with bit 0 cleared, an age of 0 or 1
    // is a zero byte.
    uint16_t skipToAgeOne() {
        const uint64_t ones = 0x0101010101010101ull;
        unsigned start = clockHand_ + 1u, at = start;
        for (; at + 8 <= kEntries + 1u; at += 8) {
            uint64_t ages;
            std::memcpy(&ages, age_ + at, sizeof ages);
            uint64_t cleared = ages & ~ones;
            uint64_t zero = (cleared - ones) & ~cleared & ones << 7;
            if (zero == 0) continue;
            unsigned found = at + static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
            if (age_[found] == 0) return 0;
            for (unsigned i = start; i <= found; ++i) --age_[i];
            clockHand_ = static_cast<uint16_t>(found);
            return clockHand_;
        }
        return 0;
    }

    // Drops the entry's key from the index, if the key still leads to it.
    uint16_t release(uint16_t entry) {
        uint32_t key = keyOf(prefix_[entry], suffix_[entry]);
        uint32_t slot = home(key);
        while (keyIn(slots_[slot]) != key) {
            if (slots_[slot] == 0) return entry;
            slot = (slot + 1) & kSlotMask;
        }
        if (entryIn(slots_[slot]) != entry) return entry;
        // Backward-shift deletion: a later key may move into the hole when
        // its home does not lie cyclically in (hole, its slot].
        uint32_t hole = slot;
        for (uint32_t next = (hole + 1) & kSlotMask; slots_[next] != 0; next = (next + 1) & kSlotMask) {
            uint32_t want = home(keyIn(slots_[next]));
            bool staysPut = hole <= next ? (want > hole && want <= next) : (want > hole || want <= next);
            if (staysPut) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = 0;
        return entry;
    }

    int16_t prefix_[kEntries + 1] = {};
    uint8_t suffix_[kEntries + 1] = {};
    uint8_t age_[kEntries + 1] = {};
    uint16_t clockHand_ = 1;
    uint64_t slots_[1u << kSlotBits] = {};
};

}  // namespace

AdaptiveCodeWriter::AdaptiveCodeWriter(uint8_t firstByte) {
    stats_.maximumWidth = codeWidth_;
    putBits(0, 1);
    putBits(firstByte, kLiteralBits);
}

void AdaptiveCodeWriter::putBits(uint32_t value, unsigned count) {
    pending_ |= static_cast<uint64_t>(value & ((1u << count) - 1)) << pendingCount_;
    pendingCount_ += count;
    bitCount_ += count;
    while (pendingCount_ >= 8) {
        out_.push_back(static_cast<uint8_t>(pending_));
        pending_ >>= 8;
        pendingCount_ -= 8;
    }
}

uint16_t AdaptiveCodeWriter::writeLiteral(uint8_t byte) {
    if (literalMode_) {
        putBits(0, 1);
        putBits(byte, kLiteralBits);
    } else {
        putBits(255u - byte, codeWidth_);
    }
    ++stats_.literals;
    return endStep(false);
}

uint16_t AdaptiveCodeWriter::writePhrase(uint16_t code) {
    if (literalMode_) {
        putBits(1, 1);
        putBits(code, codeWidth_);
    } else {
        putBits(code + kCodeModeOffset, codeWidth_);
    }
    ++stats_.phrases;
    return endStep(true);
}

// The decoder's bookkeeping after a code: history, mode, width, assignment.
uint16_t AdaptiveCodeWriter::endStep(bool isPhrase) {
    phraseCount_ += static_cast<int>(isPhrase) - history_[historyPos_];
    history_[historyPos_] = isPhrase;
    historyPos_ = (historyPos_ + 1) % kHistoryLength;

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
    if (literalMode_) {
        putBits(1, 1);
        putBits(0, codeWidth_);
    } else {
        putBits(kEndCodeInCodeMode, codeWidth_);
    }
    if (pendingCount_ != 0) putBits(0, 8 - pendingCount_);
    putBits(0, 8);
    return std::move(out_);
}

std::vector<uint8_t> encodeAdaptiveLzw(const std::vector<uint8_t>& runCoded, AdaptiveLzwStats* stats) {
    auto dictionary = std::make_unique<Dictionary>();
    AdaptiveLzwStats own;
    AdaptiveCodeWriter writer(runCoded.at(0));
    int16_t previous = literalCode(runCoded[0]);
    const size_t length = runCoded.size();
    size_t at = 1;
    while (at < length) {
        const size_t start = at;
        int16_t code = literalCode(runCoded[at++]);
        while (at < length) {
            uint16_t entry = dictionary->find(code, runCoded[at]);
            if (entry == 0) break;
            dictionary->markUsed(entry);
            code = static_cast<int16_t>(entry);
            ++at;
        }
        own.longestPhrase = std::max(own.longestPhrase, at - start);
        uint16_t newCode = code < 0 ? writer.writeLiteral(runCoded[start])
                                    : writer.writePhrase(static_cast<uint16_t>(code));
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
