// The tight method-10 encoder: the decoder's dictionary as the greedy
// encoder keeps it, with a parse that looks one phrase ahead.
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
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/pack/adaptive_dictionary.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/run_length_encoder.h"
#include "tools/pack/table_cache.h"
#include "tools/pack/task_pool.h"

namespace selfext {

using namespace adaptive;

namespace {
const unsigned lookaheadFloor = 2;  // the threshold: lookaheadFloor + L / lookaheadShare
const unsigned lookaheadShare = 4;
// Departures are tried from the lookaheadSpan longest prefixes of the
// greedy phrase; with a span of 8, 81% of the departures taken dropped one
// byte and 97% three or fewer. On the 2 MB of text, spans of 2, 3, 4, 8 and
// 16 gave 594,408, 593,284, 594,486, 590,038 and 591,657 bytes, and 8 took a
// third more time than 3; trying every prefix would make long phrases cost
// their length squared. On 12 MB of the headers and 11 MB of libstdc++,
// libgcc and cmake a span of 3 gave 0.4% and 0.04% less than 2 (3,296,125
// and 5,972,920 bytes against 3,310,112 and 5,975,116) for 6% more
// instructions, which took the tight packing past three times the
// default's time.
const size_t lookaheadSpan = 2;

// The longest dictionary string at `at`: its length, with the code of each
// of its prefixes in `codes` (codes[j] for j + 1 bytes). No walk is longer
// than the dictionary has entries, as no chain runs through an entry twice.
size_t longestMatch(const AdaptiveDictionary& dictionary, const uint8_t* at, const uint8_t* end, int16_t* codes) {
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

// The longest match at each of `count` places (at least one, at most
// laneCount), walked side by side: each walk waits on its own lookups only, so
// the walks' lookups overlap. The codes of the first walk's prefixes go to
// `firstCodes`. Each walk's place, code and length are locals of their own
// rather than elements of arrays, so that a step's lookup does not wait
// for the last step's stores to be read back.
const size_t laneCount = lookaheadSpan + 1;

struct Walk {
    const uint8_t* at;
    size_t length;
    int16_t code;
    bool going;  // its next byte, at[length], is before the end
};

inline Walk startWalk(const AdaptiveDictionary& dictionary, const uint8_t* at, const uint8_t* end) {
    const uint16_t entry = at + 1 != end ? dictionary.findPair(at[0], at[1]) : 0;
    if (entry == 0) return Walk{at, 1, literalCode(at[0]), false};
    return Walk{at, 2, static_cast<int16_t>(entry), at + 2 != end};
}

// One step of a going walk; gives false where it ends without a step.
inline bool stepWalk(const AdaptiveDictionary& dictionary, Walk& walk, const uint8_t* end) {
    const uint16_t entry = dictionary.find(walk.code, walk.at[walk.length]);
    walk.going = entry != 0 && walk.at + walk.length + 1 != end;
    if (entry == 0) return false;
    walk.code = static_cast<int16_t>(entry);
    ++walk.length;
    return true;
}

void longestMatches(const AdaptiveDictionary& dictionary, const uint8_t* const* places, size_t count, const uint8_t* end,
                    size_t* lengths, int16_t* firstCodes) {
    static_assert(laneCount == 3, "three walks are stepped below");
    Walk first = startWalk(dictionary, places[0], end);
    Walk second = count > 1 ? startWalk(dictionary, places[1], end) : Walk{places[0], 1, 0, false};
    Walk third = count > 2 ? startWalk(dictionary, places[2], end) : Walk{places[0], 1, 0, false};
    firstCodes[0] = literalCode(places[0][0]);
    firstCodes[1] = first.code;
    while (first.going || second.going || third.going) {
        if (first.going && stepWalk(dictionary, first, end)) firstCodes[first.length - 1] = first.code;
        if (second.going) stepWalk(dictionary, second, end);
        if (third.going) stepWalk(dictionary, third, end);
    }
    lengths[0] = first.length;
    if (count > 1) lengths[1] = second.length;
    if (count > 2) lengths[2] = third.length;
}

// The length of the phrase to write at `at`, whose greedy phrase has
// `greedy` bytes. The greedy match at its end goes to `next` (the walk and
// its codes), as it is most often the next step's greedy phrase.
struct NextMatch {
    const uint8_t* at = nullptr;  // null: no walk kept
    size_t length = 0;
    int16_t* codes;
};

size_t lookaheadLength(const AdaptiveDictionary& dictionary, const uint8_t* at, const uint8_t* end, size_t greedy,
                       NextMatch& next) {
    next.at = nullptr;
    if (greedy < 2 || at + greedy == end) return greedy;
    next.at = at + greedy;
    // Place 0 is the greedy phrase's end, the others the departures,
    // longest first; walked side by side, the first with its codes kept.
    // (Walking place 0 apart took 8% more time.)
    const uint8_t* places[laneCount];
    size_t lengths[laneCount];
    size_t count = 0;
    places[count++] = next.at;
    for (size_t k = greedy - 1; k >= 1 && k + lookaheadSpan >= greedy; --k) places[count++] = at + k;
    longestMatches(dictionary, places, count, end, lengths, next.codes);
    next.length = lengths[0];
    const size_t goal = greedy + next.length + lookaheadFloor + greedy / lookaheadShare;
    size_t best = greedy, reach = goal - 1;
    for (size_t i = 1; i < count; ++i) {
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
size_t greedyMatch(const AdaptiveDictionary& dictionary, const uint8_t* at, const uint8_t* end, NextMatch& next,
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
    AdaptiveDictionary* const dictionary = held->block.get();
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

}  // namespace

std::vector<uint8_t> packMethod10Tight(const uint8_t* data, size_t size) {
    if (size == 0) throw std::invalid_argument("method 10 cannot pack empty data");
    // Both encoders take the very bytes packMethod10 packs, so the greedy
    // one gives its output exactly. The greedy one is needed only where it
    // comes out smaller, so it stops once it holds as many bits as the
    // tight output has: on one thread the tight encoder runs first (the
    // pool finishes the tasks last to first), which spares the greedy one's
    // last tenth on text; on more the two run side by side and the limit
    // comes when the tight one is done. Either way the choice is the same.
    const std::vector<uint8_t> runCoded = encodeRunsAsPacked(data, size);
    std::vector<uint8_t> greedy, tight;
    std::atomic<uint64_t> bitLimit{UINT64_MAX};
    runSideBySide({[&] { greedy = encodeAdaptiveLzwBelow(runCoded, bitLimit); },
                   [&] {
                       tight = encodeTight(runCoded.data(), runCoded.data() + runCoded.size());
                       bitLimit.store(8 * static_cast<uint64_t>(tight.size()), std::memory_order_relaxed);
                   }});
    return greedy.empty() || tight.size() < greedy.size() ? std::move(tight) : std::move(greedy);
}

}  // namespace selfext
