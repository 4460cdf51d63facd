// The tight encoder of methods 8 and 9: where the clear codes go, and the
// parse between them.
//
// Clear points. The input is cut into blocks of kBlock bytes, and a clear
// code may stand at the start of any block but the first. From block
// starts (all but those skipped, below) a fresh table packs up to
// kLongestSegment blocks, or twice the blocks it took to fill, giving the
// exact cost in bits of each segment that starts there with a clear. A
// pass stops early once its segment has fallen kHopelessBits behind the
// cheapest way to the same block. The passes go block by block within a
// region of kRegion blocks, as the pruning needs the cheapest ways of all
// of them; the regions run side by side on the pool's threads. The
// cheapest set of clear points then follows by dynamic programming over
// the block starts and every segment costed, and one more pass writes the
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
// A clear pays once the table before it is full or nearly so, so no pass
// starts at a block where the cheapest way there ends in a segment whose
// table is less than kNearlyFull full (a pass always starts where no other
// reaches the next block). On the first 2 MB of the text and 1 MB of the
// binaries (instructions of the search; packed bytes):
//   passes start                      text                 binary
//   at every block                    245 M  697,391       175 M  427,414
//   where the table fills within
//   the next block                    206 M  697,287       114 M  431,355
//   the same, trial tables of keys
//   alone (TrialTable)                194 M                110 M
//   where the table is 60% full       214 M  698,171       124 M  431,116
//   ... 80% full                      190 M  698,899       108 M  433,929
//   ... 90% full                      190 M  698,899       101 M  433,188
//   ... full                          (text 701,148, binary 436,828)
// and for method 8 (12 bits), 335 M and 175 M where the table fills
// within the next block, 273 M and 157 M at 80%, 259 M and 143 M at 90%
// (755,106 and 438,930 bytes, 758,206 and 440,514, 758,298 and 443,510).
// At 90% method 8 at 13 bits on text whose content changes (the tests'
// sample) came out no smaller than the greedy encoder; 80% it is. On the
// benchmark's whole inputs 80% keeps method 9 9.45% smaller than the
// greedy encoder on text (9.5% with the next block) and 5.0% on binaries
// (5.3%), method 8 10.9% and 7.9% (11.3% and 8.0%).
// Starting passes only up to three blocks after the table filled took 2%
// fewer instructions on the text and 6% on the binaries (190 M and 103 M),
// but on evenly made text, where no clear pays, it cut every segment short
// and the tight stream came out no smaller than the greedy one: a start is
// tried however long the table before it has been full.
//
// The parse. While the table grows, each phrase is the greedy one unless
// one-step lookahead finds a shorter phrase after which the parse reaches
// at least 2 + L/4 bytes further (L the greedy length), the threshold of the
// method-10 encoder: a departure spends a slot on a copy of a string the
// table already has. The older entry keeps its key, as the strings built
// on it are found through it; giving the key to the copy made the text
// 2.2% and the binaries 1.3% larger (704,380 and 427,585 bytes). Other
// thresholds on the 2 MB of text (bytes): 1 + L/2 701,902, 2 + L/8
// 697,962, 3 + L/4 710,667; none while the table grows 737,097 (+5.7%).
// The walk after the greedy phrase, which the lookahead needs, is the next
// phrase's greedy walk whenever the greedy phrase stays. A departure wins
// only with a walk of four bytes or more, and most of those tried fall
// short: a set of the table's short strings (ShortStrings) answers first,
// and on the text 79,000 of 764,000 departures were walked.
// Once the table is full the dictionary is fixed until the next clear,
// every code costs the same bits, and the fewest phrases make the smallest
// stream. The table holds every prefix of its strings, so that fewest
// parse follows from the longest string of the table that ends at each
// byte, which one pass finds with each string's longest proper suffix in
// the table (as a string matcher does); the phrases are then read back from
// the segment's end. Against one-step lookahead over the 8 longest
// prefixes (2 MB of text, 1 MB of binaries): 697,391 and 427,414 bytes for
// 698,210 and 427,557; with the walk kept for the next phrase, the final
// parse of the text took 199 million instructions instead of 215 million.
//
// Phrases end at the clears only; the segment costs of the search cut
// them at every block's end, so that a block costs the same whatever came
// before it.
#include <algorithm>
#include <cstdint>
#include <cstring>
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
// At 13 bits; halved for each bit less, as a table of half the codes fills
// in about half the bytes. Method 8 at 12 bits with 1,500 instead of 3,000
// on the 2 MB of text and 1 MB of binaries: the search 239 M and 130 M
// instructions instead of 273 M and 157 M, 758,542 and 440,258 bytes
// instead of 758,206 and 440,514.
const uint64_t kHopelessBits = 2000;
// A pass is held against the cheapest way to its block once every pass has
// costed that block, later starts included: a later start's fresher table
// is what an old table loses to. Holding it only against the starts before
// it (each pass run to its end before the next began) kept many passes on
// binaries going long after their tables went stale. On the benchmark's
// text and binaries, with passes ending at twice their filling (trial
// blocks costed per block of input; smaller than the greedy encoder):
//   held against, starts tried at   m9 text      m9 binary    m8 text       m8 binary
//   starts before, 80% full         3.14  9.45%  3.91  5.01%  2.85  10.49%  2.93  7.90%
//   every start, 80% full           2.68  9.53%  3.11  5.01%  2.46  10.48%  2.32  7.90%
//   every start, 90% full           2.46  9.38%  2.49  4.76%  2.30  10.27%  2.17  7.55%
//   every start, 95% full           2.33  9.30%  2.34  4.64%  2.29  10.26%  2.05  6.84%
//   ... 90% full, 2,500 bits        2.36  9.30%  2.37  4.77%  2.26  10.22%  2.14  7.55%
//   ... 80% full, 2,000 bits        2.45  9.32%  2.77  5.02%  2.39  10.42%  2.27  7.90%
// At 90% and at 85%, method 8 at 13 bits on the tests' text whose content
// changes came out no smaller than the greedy encoder again, so starts stay
// at 80% full; 2,000 bits keeps text a third of a point above 9% smaller
// than the greedy encoder for a tenth of the search. Once a pass's table is
// full it stops as soon as it is behind at all: on binaries the passes keep
// close to each other and few fall 2,000 bits behind; with that rule
// (trial blocks and size as above) m9 text 2.39 9.28%, binary 2.43 5.00%,
// m8 text 2.29 10.38%, binary 2.15 7.89%, where a margin of 500 bits gave
// 2.41 9.30% and 2.52 5.02%.
// A pass ends once it has costed this many times the blocks its table took
// to fill: a segment gains next to nothing past that. On the benchmark's
// text and binaries (trial blocks costed per block of input; smaller than
// the greedy encoder):
//   a pass ends                   m9 text      m9 binary    m8 text       m8 binary
//   after kLongestSegment blocks  3.14  9.45%  4.91  5.04%  4.54  10.89%  6.33  7.93%
//   at 3 times its filling        3.14  9.45%  4.87  5.03%  3.79  10.87%  4.16  7.92%
//   at 2 times                    3.14  9.45%  3.91  5.01%  2.85  10.49%  2.93  7.90%
//   at 1.5 times                  2.80  8.98%  3.28  4.98%  2.28   9.96%  2.45  7.88%
// (On text a 13-bit table takes four blocks or more to fill, so there the
// longest segment ends the pass first.) Method 8's passes at 12 bits with
// the longest segment 4 blocks instead: 2.81 10.41% and 3.62 7.93%.
const size_t kFilledTimes = 2;
// A start is tried once the table before it is at least this full.
const uint32_t kNearlyFullPercent = 80;
const size_t kRegion = 64;  // blocks: 512 KB, enough regions for the threads of a large member
// A clear code, and on average half a group of padding behind it (at 13 bits).
const uint64_t kClearBits = 13 * 5;
const unsigned kLookaheadFloor = 2;  // the threshold while the table grows: 2 + L/4
const unsigned kLookaheadShare = 4;
const size_t kGrowingSpan = 3;  // prefixes tried as departures while the table grows
const size_t kLongestWalk = (1u << lzwLargestWidth) + 1;  // a walk passes each code at most once
const uint16_t kRoot = UINT16_MAX;  // the empty string: never a name of the table
const size_t kNoSlot = SIZE_MAX;

// The longest string of the table at `at`, not past `end`: its length, and
// the name of each of its prefixes in `names` (names[j] for j + 1 bytes)
// when asked for, and in `missingSlot` the empty slot for the string one
// byte longer (kNoSlot where `end` came first).
size_t longestMatch(const TrialTable& table, const uint8_t* at, const uint8_t* end, uint16_t* names,
                    size_t* missingSlot = nullptr) {
    uint16_t name = at[0];
    if (names) names[0] = name;
    size_t length = 1, slot = kNoSlot;
    while (at + length < end) {
        const uint16_t next = table.lookup(name, at[length], slot);
        if (next == 0) break;
        name = next;
        if (names) names[length] = name;
        ++length;
        slot = kNoSlot;
    }
    if (missingSlot) *missingSlot = slot;
    return length;
}

// The table's strings of kShortestShort to kLongestShort bytes, one bit
// each in a set keyed by a hash of their bytes: a string whose bit is clear
// is not in the table. The lookahead asks it before each departure it
// tries, as a departure wins only with a walk of at least four bytes, and
// most walks tried fall short.
const size_t kShortestShort = 4;
const size_t kLongestShort = 8;
const unsigned kShortStringBits = 17;  // 8,192 strings at most: 1 bit in 16 set

struct ShortStrings {
    std::vector<uint64_t> bits = std::vector<uint64_t>((size_t{1} << kShortStringBits) / 64);

    void clear() { std::fill(bits.begin(), bits.end(), 0); }
    // The string's bytes end before `end`.
    void add(const uint8_t* string, size_t length, const uint8_t* end) {
        const size_t bit = bitOf(string, length, end);
        bits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    bool mayHold(const uint8_t* string, size_t length, const uint8_t* end) const {
        const size_t bit = bitOf(string, length, end);
        return (bits[bit / 64] >> (bit % 64)) & 1;
    }
    // The first `length` bytes as a number, the first byte lowest: one
    // load of eight where eight bytes stand before `end`.
    static size_t bitOf(const uint8_t* string, size_t length, const uint8_t* end) {
        uint64_t value = 0;
        if (end - string >= 8) {
            uint8_t word[8];
            std::memcpy(word, string, 8);
            value = littleEndian(word) & (~uint64_t{0} >> (64 - 8 * length));
        } else {
            for (size_t i = 0; i < length; ++i) value |= uint64_t{string[i]} << (8 * i);
        }
        return static_cast<size_t>(((value ^ length) * 0x9E3779B97F4A7C15ull) >> (64 - kShortStringBits));
    }
    static uint64_t littleEndian(const uint8_t* word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint64_t value;
        std::memcpy(&value, word, 8);
        return value;
#else
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | word[i];
        return value;
#endif
    }
};

// The codes of the byte names; the table's strings get theirs as added.
std::vector<uint16_t> byteCodes() {
    std::vector<uint16_t> codes(TrialTable::kNames);
    for (uint16_t byte = 0; byte < TrialTable::kFirstName; ++byte) codes[byte] = byte;
    return codes;
}

// A stream being written with its table, the room for walks, and what the
// full table's parse needs of every string: its length, the string and
// byte it extends, and its longest proper suffix in the table.
// The table names a string by its slot (TrialTable), so that a walk takes
// one load a byte; the string's code is looked up only as it is written.
// Against the dictionary of codes (two loads a byte), the tight encoder
// took 3% fewer instructions on 3 MB of the text and of the binaries, and
// about 5% less time.
struct TightStream {
    ShortStrings shortStrings;
    CodeStream stream;
    TrialTable& table;
    std::vector<uint16_t> walk = std::vector<uint16_t>(kLongestWalk);
    std::vector<uint16_t> nextWalk = std::vector<uint16_t>(kLongestWalk);
    std::vector<uint16_t> departureWalk = std::vector<uint16_t>(kLongestWalk);
    std::vector<uint16_t> bestDeparture = std::vector<uint16_t>(kLongestWalk);  // the walk of `chosen`
    std::vector<uint16_t> code = byteCodes();  // by name
    std::vector<uint16_t> length = std::vector<uint16_t>(TrialTable::kNames, 1);
    std::vector<uint16_t> prefix = std::vector<uint16_t>(TrialTable::kNames);
    std::vector<uint8_t> last = std::vector<uint8_t>(TrialTable::kNames);
    std::vector<uint16_t> suffix = std::vector<uint16_t>(TrialTable::kNames, kRoot);
    std::vector<uint16_t> strings;  // the names added since the last clear
    std::vector<uint16_t> ending;   // per byte of the full stretch: the longest string ending there
    std::vector<uint16_t> phrases;
    std::vector<uint32_t> byLength;  // linkSuffixes' count of strings by length
    std::vector<uint16_t> order;     // and the strings in order of length

    TightStream(std::vector<uint8_t>& out, int maxWidth, TrialTable& names) : stream(maxWidth, out), table(names) {}

    void clear() {
        stream.sendClear(table);
        strings.clear();
        shortStrings.clear();
    }

    // Packs [from, end) with a table that starts as it stands; a clear or
    // the input's end follows.
    void pack(const uint8_t* from, const uint8_t* end) {
        const uint8_t* at = packGrowing(from, end);
        if (at < end) packFull(at, end);
    }

    // The parse while the table grows, up to the point where it is full or
    // `end`: there the next point to parse.
    const uint8_t* packGrowing(const uint8_t* at, const uint8_t* const end) {
        size_t greedy = 0;  // the length of the walk in `walk` from `at`, 0 if none was taken
        size_t greedySlot = kNoSlot, afterSlot = kNoSlot;  // where each walk stopped
        size_t departureSlot = kNoSlot, bestSlot = kNoSlot;
        while (at < end && !stream.tableFull()) {
            if (greedy == 0) greedy = longestMatch(table, at, end, walk.data(), &greedySlot);
            size_t chosen = greedy, after = 0, reach = 0;
            if (greedy >= 2 && at + greedy < end) {
                after = longestMatch(table, at + greedy, end, nextWalk.data(), &afterSlot);
                reach = greedy + after + kLookaheadFloor + greedy / kLookaheadShare - 1;
                for (size_t k = greedy - 1; k >= 1 && k + kGrowingSpan >= greedy; --k) {
                    // To win, the walk from at + k must pass at + reach.
                    const size_t need = reach - k + 1;
                    if (at + k + need > end || !shortStrings.mayHold(at + k, std::min(need, kLongestShort), end)) continue;
                    const size_t covered = k + longestMatch(table, at + k, end, departureWalk.data(), &departureSlot);
                    if (covered > reach) {
                        reach = covered;
                        chosen = k;
                        std::swap(departureWalk, bestDeparture);
                        bestSlot = departureSlot;
                    }
                }
            }
            const uint16_t name = walk[chosen - 1];
            stream.sendCode(code[name]);
            at += chosen;
            if (at == end) break;
            // A phrase shorter than the greedy one is followed by a byte
            // that lengthens it to a string of the table: no slot is used.
            const uint16_t added =
                add(name, at - chosen, chosen + 1, end, chosen == greedy ? greedySlot : kNoSlot, chosen < greedy);
            // A shorter phrase added no string, so the departure's walk is
            // the next greedy walk. On the benchmark's text that spared a
            // ninth of the walks' steps.
            if (chosen != greedy) {
                std::swap(walk, bestDeparture);
                greedy = reach - chosen;
                greedySlot = bestSlot;
                continue;
            }
            if (after == 0) {
                greedy = 0;
                continue;
            }
            // The walk from here is taken already. The string just added
            // lengthens it only where the walk stopped for want of it.
            std::swap(walk, nextWalk);
            greedy = after;
            greedySlot = afterSlot;
            if (walk[greedy - 1] == name && at + greedy < end && at[greedy] == at[0]) {
                walk[greedy++] = added;
                greedySlot = kNoSlot;
            }
        }
        return at;
    }

    // The string of `name` and `byte`, for the slot the decoder assigns as
    // it reads the next code; a string the table has already keeps its
    // code (the copy's slot goes unused).
    // `slot` is where a walk found the string missing, unless kNoSlot;
    // `held` says the table has it. Gives the string's name, but where
    // `held`.
    uint16_t add(uint16_t name, const uint8_t* string, size_t bytes, const uint8_t* end, size_t slot, bool held) {
        const uint8_t byte = string[bytes - 1];
        const uint16_t added = static_cast<uint16_t>(stream.nextFree++);
        if (held) return kRoot;
        // A string added since the walk may have taken its empty slot.
        if (slot == kNoSlot || table.holds(slot)) {
            const uint16_t found = table.lookup(name, byte, slot);
            if (found != 0) return found;
        }
        table.insert(slot, name, byte, added);
        const uint16_t newName = TrialTable::nameOf(slot);
        if (bytes >= kShortestShort && bytes <= kLongestShort) shortStrings.add(string, bytes, end);
        code[newName] = added;
        length[newName] = static_cast<uint16_t>(length[name] + 1);
        prefix[newName] = name;
        last[newName] = byte;
        strings.push_back(newName);
        return newName;
    }

    // The parse once the table is full, of input [from, end): the fewest
    // phrases. The table holds every prefix of its strings, so the fewest
    // phrases that reach a point are never more than those that reach a
    // later one; the best last phrase to a point is then the longest
    // string of the table that ends there. A pass over the bytes keeps
    // that string as the table's strings are matched against text
    // (following each string's longest proper suffix in the table when it
    // cannot be extended), and the phrases are read back from the end.
    void packFull(const uint8_t* const from, const uint8_t* const end) {
        linkSuffixes();
        ending.resize(static_cast<size_t>(end - from));
        uint16_t string = kRoot;
        for (const uint8_t* at = from; at < end; ++at) {
            string = extend(string, *at);
            ending[static_cast<size_t>(at - from)] = string;
        }
        phrases.clear();
        for (size_t point = ending.size(); point > 0; point -= length[phrases.back()]) phrases.push_back(ending[point - 1]);
        for (size_t i = phrases.size(); i > 0; --i) stream.sendCode(code[phrases[i - 1]]);
    }

    // The longest string of the table that is a suffix of `string` and
    // `byte`.
    uint16_t extend(uint16_t string, uint8_t byte) const {
        while (string != kRoot) {
            size_t slot = 0;
            const uint16_t longer = table.lookup(string, byte, slot);
            if (longer != 0) return longer;
            string = suffix[string];
        }
        return byte;
    }

    // Each added string's longest proper suffix in the table, shortest
    // strings first, as a string's link follows from its prefix's.
    void linkSuffixes() {
        byLength.assign(kLongestWalk + 1, 0);
        for (uint16_t name : strings) ++byLength[length[name]];
        for (size_t i = 1; i < byLength.size(); ++i) byLength[i] += byLength[i - 1];
        order.resize(strings.size());
        for (size_t i = strings.size(); i > 0; --i) order[--byLength[length[strings[i - 1]]]] = strings[i - 1];
        for (uint16_t name : order) suffix[name] = extend(suffix[prefix[name]], last[name]);
    }
};

// The bits of a trial stream after each number of codes it has sent. A
// trial pass never sends a clear, so where the widths grow and the groups
// are cut short follows from the count of codes alone: the pass counts
// codes, and the bits are read from here. Past the point where the table
// is full every code adds the largest width. Against stepping a
// BitCounter code by code, the tight encoder took 8% fewer instructions on
// 3 MB of the text and 11% on 3 MB of the binaries.
struct TrialBits {
    std::vector<uint64_t> afterCodes;  // up to the code that fills the table
    int maxWidth = 0;

    explicit TrialBits(int width) : maxWidth(width) {
        BasicCodeStream<BitCounter> stream(width);
        afterCodes.push_back(0);
        while (stream.view.nextFree < stream.view.tableLimit) {
            stream.sendCode(0);
            afterCodes.push_back(stream.writer.bitsWritten(stream.view.width));
        }
    }
    uint64_t after(uint64_t codes) const {
        const uint64_t filled = afterCodes.size() - 1;
        return codes <= filled ? afterCodes[codes] : afterCodes[filled] + (codes - filled) * maxWidth;
    }
};

// A trial pass: the codes it has sent and the slot its next new string
// gets; its strings are in a TrialTable.
struct TrialPass {
    uint64_t codes = 0;
    uint32_t nextFree = lzwFirstFreeSlot;
};

// The greedy parse of one block, [at, end), onto a trial pass whose table
// is in `table`: the greedy encoder's loop, one lookup per byte, where the
// lookup that misses gives the slot for the new string, with the codes
// counted instead of written; once the table is full, only looked up. The
// block's last phrase ends at its end, as the tight parse's phrases end at
// every clear.
void costBlock(TrialTable& table, TrialPass& pass, uint32_t tableLimit, const uint8_t* at, const uint8_t* const end,
               const uint8_t* const inputEnd) {
    uint16_t string = *at++;
    uint64_t codes = pass.codes;
    uint32_t nextFree = pass.nextFree;
    // Invariant: `string` names the bytes before `at`, and `at` is at most
    // `end`.
    while (at < end && nextFree < tableLimit) {
        size_t slot = 0;
        const uint16_t longer = table.lookup(string, *at, slot);
        if (longer != 0) {
            string = longer;
            ++at;
            continue;
        }
        ++codes;
        table.insert(slot, string, *at, 0);
        ++nextFree;
        string = *at++;
    }
    while (at < end) {
        size_t slot = 0;
        const uint16_t longer = table.lookup(string, *at, slot);
        ++at;
        if (longer != 0) {
            string = longer;
            continue;
        }
        ++codes;
        string = at[-1];
    }
    pass.codes = codes + 1;
    pass.nextFree = nextFree;
    if (nextFree >= tableLimit || at == inputEnd) return;
    // The next block's first byte: the decoder assigns a slot, though the
    // string may be in the table already.
    size_t slot = 0;
    if (table.lookup(string, *at, slot) == 0) table.insert(slot, string, *at, 0);
    ++pass.nextFree;
}

// What a pass from one block start gives: the bits of the stream of a
// fresh table after each block, and the first block at whose start the
// table is nearly full (SIZE_MAX where it never is).
struct SegmentCosts {
    std::vector<uint64_t> bits;
    size_t nearlyFullFrom = SIZE_MAX;
};

// A pass of the clear search under way: where it started, its trial pass,
// and the blocks its table took to fill (0 while it has room).
struct RunningPass {
    size_t start;
    TrialPass pass;
    size_t filledIn;
};

// Whether a pass from block `start` may pay, where the table of the
// cheapest way there is nearly full from block `nearlyFullFrom`.
bool worthAClear(size_t start, size_t nearlyFullFrom) { return start >= nearlyFullFrom; }

// Which blocks start with a clear code: the cheapest set, given the cost
// of every segment costed, each the first of its blocks after a clear (or
// the stream's start) up to kLongestSegment blocks. Every start has its
// segment of one block, so every block is reached.
std::vector<bool> clearPoints(const std::vector<uint8_t>& input, size_t blocks, int maxWidth) {
    std::vector<SegmentCosts> costs(blocks);  // costs[i].bits[d - 1]: blocks i to i + d
    const TrialBits trialBits(maxWidth);
    const uint32_t tableLimit = 1u << maxWidth;
    const uint64_t hopelessBits = kHopelessBits >> (lzwLargestWidth - maxWidth);
    const uint8_t* const inputEnd = input.data() + input.size();
    std::vector<std::function<void()>> work;
    for (size_t first = 0; first < blocks; first += kRegion) {
        work.push_back([&, first] {
            // reach[i]: the least bits found so far for the blocks from
            // `first` to first + i, with a clear at `first`.
            const size_t last = std::min(blocks, first + kRegion);
            std::vector<uint64_t> reach(last - first + kLongestSegment + 1, UINT64_MAX);
            // reachedFrom[i]: where the segment that gives reach[i] starts.
            std::vector<size_t> reachedFrom(reach.size(), first);
            reach[0] = 0;
            // The bits of the way through the last block costed by `r`.
            const auto throughBlock = [&](const RunningPass& r) {
                return reach[r.start - first] + (r.start > first ? kClearBits : 0) + costs[r.start].bits.back();
            };
            // Every pass that goes on costs a block before any is held
            // against the cheapest way to its end. A pass lasts
            // kLongestSegment blocks at most, so the pass from `start`
            // fills table start % that.
            const CachedTable<TrialTable> tables[kLongestSegment];
            std::vector<RunningPass> running;  // in order of their starts
            for (size_t block = first; block < blocks && (block < last || !running.empty()); ++block) {
                const size_t at = block - first;
                if (block < last &&
                    (block == first || running.empty() || worthAClear(block, costs[reachedFrom[at]].nearlyFullFrom)))
                    running.push_back({block, TrialPass{}, 0});
                const uint8_t* const from = input.data() + block * kBlock;
                const uint8_t* const end = std::min(inputEnd, from + kBlock);
                for (RunningPass& r : running) {
                    costBlock(*tables[r.start % kLongestSegment], r.pass, tableLimit, from, end, inputEnd);
                    SegmentCosts& segment = costs[r.start];
                    segment.bits.push_back(trialBits.after(r.pass.codes));
                    const uint64_t slots = tableLimit - lzwFirstFreeSlot, used = r.pass.nextFree - lzwFirstFreeSlot;
                    if (used * 100 >= slots * kNearlyFullPercent)
                        segment.nearlyFullFrom = std::min(segment.nearlyFullFrom, block + 1);
                    if (r.filledIn == 0 && r.pass.nextFree >= tableLimit) r.filledIn = segment.bits.size();
                    uint64_t& best = reach[at + 1];
                    const uint64_t total = throughBlock(r);
                    if (total < best) {
                        best = total;
                        reachedFrom[at + 1] = r.start;
                    }
                }
                size_t kept = 0;
                for (const RunningPass& r : running) {
                    const size_t length = costs[r.start].bits.size();
                    // Once its table is full, a pass behind the cheapest way
                    // by any margin stops.
                    const bool full = r.filledIn != 0;
                    const bool hopeless = throughBlock(r) > reach[at + 1] + (full ? 0 : hopelessBits);
                    const bool done = length >= kLongestSegment || (full && length >= kFilledTimes * r.filledIn);
                    if ((length < 2 || !hopeless) && !done) {
                        running[kept++] = r;
                    } else {
                        tables[r.start % kLongestSegment]->clear();
                    }
                }
                running.resize(kept);
            }
            for (const RunningPass& r : running) tables[r.start % kLongestSegment]->clear();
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
            if (length > costs[start].bits.size()) continue;  // its pass stopped before (or never ran)
            const uint64_t bits = cheapest[start] + costs[start].bits[length - 1] + (start > 0 ? kClearBits : 0);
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
    const CachedTable<TrialTable> table;
    TightStream tight(out, maxWidth, *table);
    for (size_t block = 0; block < blocks;) {
        size_t next = block + 1;
        while (next < blocks && !clears[next]) ++next;
        if (block > 0) tight.clear();
        tight.pack(input.data() + block * kBlock, input.data() + std::min(input.size(), next * kBlock));
        block = next;
    }
    tight.stream.writer.finish();
    return out;
}

}  // namespace selfext
