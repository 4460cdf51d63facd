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
//
// The dictionary is in adaptive_dictionary.h, shared with the tight
// encoder (adaptive_lzw_tight.cpp).
#include "tools/pack/adaptive_lzw_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "format/archive_format.h"
#include "tools/pack/adaptive_dictionary.h"
#include "tools/pack/large_pages.h"
#include "tools/pack/run_length_encoder.h"
#include "tools/pack/table_cache.h"

namespace selfext {

using namespace adaptive;

namespace {

// After each phrase the index lines of the next phrase's first steps are
// asked for before the bookkeeping of the code written, which then hides
// their wait from the second-level cache. On 12 MB of text, against
// compress -b13 (median of 25 interleaved rounds): no warming 1.71x, two
// steps 1.54x, three 1.54x; on 3 MB (50 rounds) one step 1.49x, two 1.43x.
// Asking as well for the line where the code's own new key goes changed
// nothing measurable, nor did the same warming of the tight encoder's walks.
const long warmDepth = 2;
// The end code's value in code mode (format/archive_format.h).
const uint32_t endCodeInCodeMode = codeModeOffset + adaptiveEndCode;

}  // namespace

AdaptiveCodeWriter::AdaptiveCodeWriter(uint8_t firstByte, size_t expectedBytes) {
    out_.reserve(expectedBytes + spareBytes);
    adviseLargePages(out_.data(), out_.capacity());
    out_.resize(spareBytes);
    state_.cursor = out_.data();
    state_.roomEnd = out_.data();
    putStreamBits(state_, static_cast<uint32_t>(firstByte) << 1, 1 + adaptiveLiteralBits);  // the unread bit is 0
    // The first byte has moved the cursor past roomEnd: the next code's
    // eight-byte store needs room behind it, as after any other code.
    if (state_.cursor > state_.roomEnd) makeRoom(state_);
}

// Within the reserved space where it is enough, so that a small member's
// output keeps the capacity reserved for it rather than a whole step.
void AdaptiveCodeWriter::makeRoom(AdaptiveStreamState& state) {
    const size_t growthStep = 1 << 16;
    const size_t used = static_cast<size_t>(state.cursor - out_.data());
    const size_t reserved = out_.capacity() - out_.size();
    out_.resize(out_.size() + (reserved >= spareBytes ? std::min(growthStep, reserved) : growthStep));
    state.cursor = out_.data() + used;
    state.roomEnd = out_.data() + out_.size() - spareBytes;
}

AdaptiveLzwStats AdaptiveCodeWriter::stats() const {
    AdaptiveLzwStats stats;
    stats.literals = state_.codes - state_.phrases;
    stats.phrases = state_.phrases;
    stats.switchesToCodeMode = switches_[0];
    stats.switchesToLiteralMode = switches_[1];
    stats.maximumWidth = state_.codeWidth;  // the width never narrows
    stats.endCodeBit = endCodeBit_;
    stats.endedInCodeMode = endedInCodeMode_;
    return stats;
}

std::vector<uint8_t> AdaptiveCodeWriter::finish() {
    endCodeBit_ = bitsWritten();
    endedInCodeMode_ = !state_.literalMode;
    // Each field is followed by a test of the room, as writeCode does.
    if (state_.literalMode)
        putStreamBits(state_, 1, 1 + state_.codeWidth);  // flag 1, then 0
    else
        putStreamBits(state_, endCodeInCodeMode, state_.codeWidth);
    if (state_.cursor > state_.roomEnd) makeRoom(state_);
    if (state_.pendingCount != 0) putStreamBits(state_, 0, 8 - state_.pendingCount);
    if (state_.cursor > state_.roomEnd) makeRoom(state_);
    putStreamBits(state_, 0, 8);
    out_.resize(static_cast<size_t>(state_.cursor - out_.data()));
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
        if (source_ == nullptr) {
            if (taken_ == size_) return false;
            const size_t size = std::min(blockInput, size_ - taken_);
            codedSize_ = encodeRunsInto(data_ + taken_, size, codedBytes_);
            taken_ += size;
        } else {
            const size_t size = takeFromSource();
            if (size == 0) return false;
            codedSize_ = encodeRunsInto(plain_.data(), size, codedBytes_);
        }
        begin = codedBytes_.data();
        end = codedBytes_.data() + codedSize_;
        return true;
    }

private:
    // The next block of the source into plain_, giving its size, 0 when
    // there is none. It is filled up to the whole block size, however the
    // source hands its bytes over, so that the blocks and with them the
    // coded runs are the same as for the input in memory.
    size_t takeFromSource() {
        plain_.resize(blockInput);
        size_t filled = 0;
        while (filled < blockInput) {
            const size_t got = (*source_)(plain_.data() + filled, blockInput - filled);
            if (got == 0) break;
            filled += got;
        }
        return filled;
    }

    // Input per block: small enough for the block and its coding to stay in
    // the first-level cache beside the encoder's hottest tables.
    static constexpr size_t blockInput = 16384;
    const uint8_t* const data_ = nullptr;
    const size_t size_ = 0;
    const bool coded_ = false;
    const InputSource* const source_ = nullptr;
    size_t taken_ = 0;
    // Both kept at their largest size from block to block, so that no block
    // allocates them or clears them again; codedSize_ bytes of codedBytes_
    // are the current block.
    std::vector<uint8_t> plain_, codedBytes_;
    size_t codedSize_ = 0;
};

// The greedy encoder over the blocks of `source` (at least one byte).
// `expectedBytes` sizes the output up front. Where isBounded is set, it gives
// up (an empty result) once the stream holds `bitLimit` bits; the default
// packing's instance has no test of it (the test cost it 1% more
// instructions).
template <bool isBounded>
std::vector<uint8_t> encodeBlocks(RunCodedBlocks& source, const uint8_t* at, const uint8_t* end,
                                  size_t expectedBytes, AdaptiveLzwStats* stats,
                                  const std::atomic<uint64_t>* bitLimit) {
    const CachedTable<HeldDictionary> held;
    AdaptiveDictionary* const dictionary = held->block.get();
    AdaptiveLzwStats own;
    AdaptiveCodeWriter writer(*at, expectedBytes);
    // The writer's state in a local copy, handed back before finish.
    AdaptiveStreamState stream = writer.state();
    uint8_t* const history = writer.history();
    uint64_t* const switches = writer.switches();
    int16_t previous = literalCode(*at++);
    size_t longestPhrase = 0;
    // Invariant: every read is at `at` after a test that it is below `end`,
    // and `at` and `end` bound one block (a new block moves both).
    for (;;) {
        if (isBounded && writer.bitsWrittenIn(stream) >= bitLimit->load(std::memory_order_relaxed)) return {};
        if (at == end && !source.next(at, end)) break;
        const uint8_t first = *at++;
        // The phrase's length is counted from where it starts in its block,
        // plus the bytes of earlier blocks, so that no step counts it.
        const uint8_t* phraseStart = at - 1;
        size_t earlierBlocks = 0;
        int16_t code = literalCode(first);
        if (at == end) {
            earlierBlocks = 1;
            source.next(at, end);
            phraseStart = at;
        }
        uint16_t entry = at < end ? dictionary->findPair(first, *at) : 0;
        while (entry != 0) {
            dictionary->markUsed(entry);
            code = static_cast<int16_t>(entry);
            if (++at == end) {
                earlierBlocks += static_cast<size_t>(at - phraseStart);
                const bool more = source.next(at, end);
                phraseStart = at;
                if (!more) break;
            }
            entry = dictionary->find(code, *at);
        }
        if (end - at >= warmDepth + 2) dictionary->warmPath(at, warmDepth);
        const size_t phraseLength = earlierBlocks + static_cast<size_t>(at - phraseStart);
        if (phraseLength > longestPhrase) longestPhrase = phraseLength;
        const bool isPhrase = code > 0;
        uint16_t newCode =
            writeStreamCode(stream, history, switches, isPhrase, isPhrase ? static_cast<uint16_t>(code) : first);
        if (stream.cursor > stream.roomEnd) writer.makeRoom(stream);
        if (newCode == 0) {
            newCode = dictionary->takeReusable(own);
            ++own.entriesReused;
        }
        dictionary->assign(newCode, previous, first);
        previous = code;
    }
    writer.resume(stream);
    std::vector<uint8_t> packed = writer.finish();
    if (stats) {
        *stats = writer.stats();
        stats->entriesReused = own.entriesReused;
        stats->fullCircleSearches = own.fullCircleSearches;
        stats->longestPhrase = longestPhrase;
    }
    return packed;
}



// The encoder over every block of `source`, which must give at least one.
std::vector<uint8_t> encodeAll(RunCodedBlocks& source, size_t expectedBytes, AdaptiveLzwStats* stats,
                               const std::atomic<uint64_t>* bitLimit = nullptr) {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    if (!source.next(at, end)) throw std::invalid_argument("method 10 cannot pack empty data");
    if (bitLimit != nullptr) return encodeBlocks<true>(source, at, end, expectedBytes, stats, bitLimit);
    return encodeBlocks<false>(source, at, end, expectedBytes, stats, nullptr);
}

}  // namespace

std::vector<uint8_t> encodeAdaptiveLzw(const std::vector<uint8_t>& runCoded, AdaptiveLzwStats* stats) {
    RunCodedBlocks source(runCoded.data(), runCoded.size(), true);
    return encodeAll(source, expectedPackedSize(runCoded.size()), stats);
}

std::vector<uint8_t> encodeAdaptiveLzwBelow(const std::vector<uint8_t>& runCoded, const std::atomic<uint64_t>& bitLimit) {
    RunCodedBlocks source(runCoded.data(), runCoded.size(), true);
    return encodeAll(source, expectedPackedSize(runCoded.size()), nullptr, &bitLimit);
}

std::vector<uint8_t> encodeRunsAsPacked(const uint8_t* data, size_t size) {
    RunCodedBlocks source(data, size, false);
    std::vector<uint8_t> coded;
    coded.reserve(size + size / 64 + 64);
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    while (source.next(begin, end)) coded.insert(coded.end(), begin, end);
    return coded;
}

std::vector<uint8_t> packMethod10(const std::vector<uint8_t>& data, AdaptiveLzwStats* stats) {
    return packMethod10(data.data(), data.size(), stats);
}

std::vector<uint8_t> packMethod10(const uint8_t* data, size_t size, AdaptiveLzwStats* stats) {
    RunCodedBlocks source(data, size, false);
    return encodeAll(source, expectedPackedSize(size), stats);
}

std::vector<uint8_t> packMethod10(const InputSource& input, size_t expectedSize, AdaptiveLzwStats* stats) {
    RunCodedBlocks source(input);
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    if (!source.next(at, end)) return {};
    return encodeBlocks<false>(source, at, end, expectedPackedSize(expectedSize), stats, nullptr);
}

}  // namespace selfext
