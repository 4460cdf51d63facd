// The tight encoder of methods 8 and 9: where the clear codes go, and the
// parse between them.
//
// Clear points. The input is cut into blocks of kBlock bytes, and a clear
// code may stand at the start of any block but the first. From every block
// start a fresh table packs up to kLongestSegment blocks, giving the exact
// cost in bits of each segment that starts there with a clear. A pass stops
// early once its segment has fallen kHopelessBits behind the cheapest way
// to the same block found so far. The passes go start by start within a
// region of kRegion blocks, as the pruning needs the cheapest ways of the
// starts before; the regions run side by side on the pool's threads. The
// cheapest set of clear points then follows by dynamic programming over the
// block starts and every segment costed, and one more pass writes the
// stream.
// Segments are costed with the greedy parse, a third of the time of the
// tight one, and the tight parse writes them.
//
// Measured on 2 MB of the C++ library headers and 1 MB of libstdc++ and
// cmake (packed bytes; the greedy encoder with compress's ratio check gives
// 770,506 and 509,828; seconds of one core for the text):
//   clear points                            text      binary    s
//   race a fresh table, next 4 KB           733,836   423,006
//   race a fresh table, next 16 KB          703,723   427,587
//   race a fresh table, next 32 KB          739,501   439,375
//   best set, 4 KB grid, segments <= 32 KB  712,531   426,621   0.58
//   best set, 4 KB grid, segments <= 64 KB  686,235   420,577   1.01
//   best set, 4 KB grid, segments <= 128 KB 685,872   418,582   2.11
//   best set, 2 KB grid, segments <= 64 KB  685,503   417,217   2.25
//   the same costed greedily, 4 KB, 64 KB   688,996   422,241   0.37
//   the same costed greedily, 8 KB, 64 KB   696,377   427,461   0.22
//   the same costed greedily, 16 KB, 64 KB  702,687   435,284   0.14
// Segments past 64 KB gain next to nothing: the table is full long before.
// The grid is what the search costs: a pass from every start over 64 KB is
// 64 KB / grid passes over the input. On the benchmark's 11.9 MB of headers
// and 11.6 MB of binaries (packed bytes; the greedy encoder 4,501,852 and
// 7,024,923; CPU seconds, user and system over all threads, of the whole
// packing, the greedy one 0.2 s):
//   grid, longest segment   text                binary              s
//   4 KB, 64 KB             4,031,697 (-10.4%)  6,594,784 (-6.1%)   2.9
//   8 KB, 64 KB             4,054,237  (-9.9%)  6,632,123 (-5.6%)   1.8
//   4 KB, 32 KB             4,196,132  (-6.8%)  6,609,376 (-5.9%)   1.8
//   8 KB, 48 KB             4,092,692  (-9.1%)  6,636,388 (-5.5%)   1.4
//   16 KB, 64 KB            4,093,790  (-9.1%)  6,703,919 (-4.6%)   1.2
// 8 KB with 64 KB keeps text a margin above 9% smaller than the greedy
// encoder for two fifths less time. Fewer departures tried by the parse
// (2 and 2 instead of 3 and 8) saved no measurable time and cost 0.4%.
// Stopping the passes that fall behind, on the same inputs, 8 KB, 64 KB:
//   a pass stops behind by   text                binary              s (text, binary)
//   never                    4,054,237  (-9.9%)  6,632,123 (-5.6%)   1.9  1.9
//   8,000 bits               4,057,823  (-9.9%)  6,632,123 (-5.6%)   1.6  1.9
//   3,000 bits               4,072,862  (-9.5%)  6,632,982 (-5.6%)   1.3  1.7
//   2,000 bits               4,081,055  (-9.3%)  6,633,332 (-5.6%)   1.2  1.6
// On the first 2 MB of the text the search took 445 million instructions
// with no stop, about 200 million stopping at 0 bits (+0.8% larger), 214
// million at 2,000; the greedy packing of those 2 MB takes 96 million.
// Costing segments from a sample of each block once the table is full
// (the first 2 KB) saved less (a fifth of the instructions) and cost more
// (+0.5% on text, +1.6% on binary). A fresh table takes a few blocks to
// catch up with an old one, so a start is never stopped after its first
// block.
//
// The parse. While the table grows, each phrase is the greedy one unless
// one-step lookahead finds a shorter phrase after which the parse reaches
// at least 2 + L/4 bytes further (L the greedy length), the threshold of the
// method-10 encoder: a departure spends a slot on a copy of a string the
// table already has. The older entry keeps its key, as the strings built
// on it are found through it; giving the key to the copy made the text
// 2.2% and the binaries 1.3% larger (704,380 and 427,585 bytes). Once the table is full
// the dictionary is fixed until the next clear, every code costs the same
// bits, and the fewest phrases make the smallest stream: there one-step
// lookahead takes the phrase after which the parse reaches furthest
// (flexible parsing, which for a dictionary that holds every prefix of its
// strings gives the shortest parse), over the kFullSpan longest prefixes.
// With the race over 8 KB: no lookahead while the table grows 747,969 and
// 436,209 bytes, none once it is full 731,429 and 429,633, both 713,429 and
// 424,254; a span of 32 once full instead of 8 gained 0.03%.
//
// Phrases end at every block's end, so that a block packs the same bytes
// whatever came before it; that costs one code in 8 KB.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "tools/pack/lzw_encoder.h"
#include "tools/pack/lzw_stream.h"
#include "tools/pack/table_cache.h"
#include "tools/pack/task_pool.h"

namespace selfext {

using namespace lzw;

namespace {

const size_t kBlock = 8192;
const size_t kLongestSegment = 8;  // blocks
const uint64_t kHopelessBits = 3000;
const size_t kRegion = 64;  // blocks: 512 KB, enough regions for the threads of a large member
// A clear code, and on average half a group of padding behind it (at 13 bits).
const uint64_t kClearBits = 13 * 5;
const unsigned kLookaheadFloor = 2;  // the threshold while the table grows: 2 + L/4
const unsigned kLookaheadShare = 4;
const size_t kGrowingSpan = 3;  // prefixes tried as departures while the table grows
const size_t kFullSpan = 8;     // and once it is full
const size_t kLongestWalk = (1u << lzwLargestWidth) + 1;  // a walk passes each code at most once

// The longest string of the table at `at`, not past `end`: its length, and
// the code of each of its prefixes in `codes` (codes[j] for j + 1 bytes)
// when asked for.
size_t longestMatch(const Dictionary& dictionary, const uint8_t* at, const uint8_t* end, uint16_t* codes) {
    uint16_t code = at[0];
    if (codes) codes[0] = code;
    size_t length = 1;
    while (at + length < end) {
        const uint16_t next = dictionary.codeOf(code, at[length]);
        if (next == 0) break;
        code = next;
        if (codes) codes[length] = code;
        ++length;
    }
    return length;
}

// The phrase length to write at `at`, whose greedy phrase has `greedy`
// bytes: the one of the `span` longest after which the parse reaches
// furthest, and where `threshold` is set a shorter one only when it
// reaches the threshold further than the greedy one.
size_t lookaheadLength(const Dictionary& dictionary, const uint8_t* at, const uint8_t* end, size_t greedy,
                       size_t span, bool threshold) {
    if (greedy < 2 || at + greedy == end) return greedy;
    const size_t greedyReach = greedy + longestMatch(dictionary, at + greedy, end, nullptr);
    size_t best = greedy;
    size_t reach = threshold ? greedyReach + kLookaheadFloor + greedy / kLookaheadShare - 1 : greedyReach;
    for (size_t k = greedy - 1; k >= 1 && k + span >= greedy; --k) {
        const size_t covered = k + longestMatch(dictionary, at + k, end, nullptr);
        if (covered > reach) {
            reach = covered;
            best = k;
        }
    }
    return best;
}

// A stream being written with its dictionary and the room for a walk.
struct TightStream {
    CodeStream stream;
    Dictionary& dictionary;
    std::vector<uint16_t> codes = std::vector<uint16_t>(kLongestWalk);

    TightStream(std::vector<uint8_t>& out, int maxWidth, Dictionary& table) : stream(maxWidth, out), dictionary(table) {}

    // Packs input[from, to); the input ends at `size`.
    void pack(const uint8_t* input, size_t from, size_t to, size_t size) {
        const uint8_t* at = input + from;
        const uint8_t* const end = input + to;
        while (at < end) {
            const bool full = stream.tableFull();
            const size_t greedy = longestMatch(dictionary, at, end, codes.data());
            const size_t length = lookaheadLength(dictionary, at, end, greedy, full ? kFullSpan : kGrowingSpan, !full);
            const uint16_t code = codes[length - 1];
            stream.sendCode(code);
            at += length;
            if (full || at == input + size) continue;
            // The slot the decoder assigns for this code and the next one's
            // first byte; a string the table has already keeps its code.
            const size_t slot = dictionary.find(code, *at);
            if (!dictionary.holds(slot)) dictionary.insert(slot, code, *at, static_cast<uint16_t>(stream.nextFree));
            ++stream.nextFree;
        }
    }
};

// Bits of the stream of a fresh table after each of up to kLongestSegment
// blocks from block `first`, packed greedily, until `keepGoing(blocks
// costed, bits)` gives false: the greedy encoder's loop,
// one lookup per byte, where the lookup that misses gives the slot for the
// new string, with phrases cut at block ends as the tight parse cuts them,
// and the bits counted instead of written. The costs are those of the
// tight stream's own greedy parse bit for bit; this loop takes a third of
// the instructions of that parse through longestMatch, its second lookup
// per phrase and its writer.
template <typename KeepGoing>
std::vector<uint64_t> segmentCosts(const std::vector<uint8_t>& input, size_t first, size_t blocks, int maxWidth,
                                   KeepGoing keepGoing) {
    const CachedTable<Dictionary> table;
    Dictionary& dictionary = *table;
    BasicCodeStream<BitCounter> trial(maxWidth);
    const uint8_t* const inputEnd = input.data() + input.size();
    std::vector<uint64_t> bits;
    for (size_t block = first; block < std::min(blocks, first + kLongestSegment); ++block) {
        const uint8_t* at = input.data() + block * kBlock;
        const uint8_t* const end = std::min(inputEnd, at + kBlock);
        uint16_t code = *at++;
        // Invariant: `code` is the string of the bytes before `at`, and
        // `at` is at most `end`.
        for (;;) {
            const bool full = trial.tableFull();
            if (at == end) {
                trial.sendCode(code);
                if (full || at == inputEnd) break;
                // The next block's first byte: the decoder assigns a slot,
                // though the string may be in the table already.
                const size_t slot = dictionary.find(code, *at);
                if (!dictionary.holds(slot)) dictionary.insert(slot, code, *at, static_cast<uint16_t>(trial.nextFree));
                ++trial.nextFree;
                break;
            }
            const size_t slot = dictionary.find(code, *at);
            if (dictionary.holds(slot)) {
                code = dictionary.code(slot);
                ++at;
                continue;
            }
            trial.sendCode(code);
            if (!full) dictionary.insert(slot, code, *at, static_cast<uint16_t>(trial.nextFree++));
            code = *at++;
        }
        bits.push_back(trial.writer.bitsWritten(trial.view.width));
        if (!keepGoing(bits.size(), bits.back())) break;
    }
    return bits;
}

// Which blocks start with a clear code: the cheapest set, given the cost
// of every segment costed, each the first of its blocks after a clear (or
// the stream's start) up to kLongestSegment blocks. Every start has its
// segment of one block, so every block is reached.
std::vector<bool> clearPoints(const std::vector<uint8_t>& input, size_t blocks, int maxWidth) {
    std::vector<std::vector<uint64_t>> costs(blocks);  // costs[i][d - 1]: blocks i to i + d
    std::vector<std::function<void()>> work;
    for (size_t first = 0; first < blocks; first += kRegion) {
        work.push_back([&, first] {
            // reach[i]: the least bits found so far for the blocks from
            // `first` to first + i, with a clear at `first`.
            const size_t last = std::min(blocks, first + kRegion);
            std::vector<uint64_t> reach(last - first + kLongestSegment + 1, UINT64_MAX);
            reach[0] = 0;
            for (size_t start = first; start < last; ++start) {
                const uint64_t before = reach[start - first] + (start > first ? kClearBits : 0);
                costs[start] = segmentCosts(input, start, blocks, maxWidth, [&](size_t length, uint64_t bits) {
                    uint64_t& best = reach[start - first + length];
                    const uint64_t total = before + bits;
                    const bool hopeless = best != UINT64_MAX && total > best + kHopelessBits;
                    best = std::min(best, total);
                    return length < 2 || !hopeless;
                });
            }
        });
    }
    runSideBySide(work);
    // cheapest[j]: the least bits for blocks 0 to j; segmentStart[j]: where
    // the last segment of that choice starts. The first of equal choices
    // stays, so the result does not depend on anything but the costs.
    std::vector<uint64_t> cheapest(blocks + 1, UINT64_MAX);
    std::vector<size_t> segmentStart(blocks + 1, 0);
    cheapest[0] = 0;
    for (size_t j = 1; j <= blocks; ++j) {
        for (size_t length = 1; length <= std::min(kLongestSegment, j); ++length) {
            const size_t start = j - length;
            if (length > costs[start].size()) continue;  // its pass stopped before
            const uint64_t bits = cheapest[start] + costs[start][length - 1] + (start > 0 ? kClearBits : 0);
            if (bits < cheapest[j]) {
                cheapest[j] = bits;
                segmentStart[j] = start;
            }
        }
    }
    std::vector<bool> clears(blocks, false);
    for (size_t j = blocks; j > 0; j = segmentStart[j]) clears[segmentStart[j]] = segmentStart[j] > 0;
    return clears;
}

}  // namespace

std::vector<uint8_t> encodeLzwTight(const std::vector<uint8_t>& input, int maxWidth) {
    std::vector<uint8_t> out;
    if (input.empty()) return out;
    out.reserve(input.size() / 2 + 64);
    const size_t blocks = (input.size() + kBlock - 1) / kBlock;
    const std::vector<bool> clears = clearPoints(input, blocks, maxWidth);
    const CachedTable<Dictionary> table;
    TightStream tight(out, maxWidth, *table);
    for (size_t block = 0; block < blocks; ++block) {
        if (clears[block]) tight.stream.sendClear(tight.dictionary);
        const size_t from = block * kBlock;
        tight.pack(input.data(), from, std::min(input.size(), from + kBlock), input.size());
    }
    tight.stream.writer.finish();
    return out;
}

}  // namespace selfext
