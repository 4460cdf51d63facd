// The tight encoder of methods 8 and 9: where the clear codes go, and the
// parse between them.
//
// Clear points. The input is cut into blocks of blockSize bytes, and a clear
// code may stand at the start of any block but the first. A search costs,
// with a fresh table and the greedy parse, the segments that start with a
// clear at a block (passes that fall hopelessly behind stop early, and
// blocks where a clear cannot pay start none); the cheapest set of clear
// points then follows by dynamic programming over the costs.
// The parse. While the table grows, greedy with one-step lookahead; once it
// is full, the fewest phrases, found from the longest string of the table
// that ends at each byte.
//
// The measurements behind every choice and constant here are in
// doc/tight-encoders.md.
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

const size_t blockSize = 8192;
const size_t longestSegment = 8;  // blocks
// How far behind the cheapest way a pass may fall before it stops, at 13
// bits; halved for each bit less, as a table of half the codes fills in
// about half the bytes. Once a pass's table is full, any margin stops it.
const uint64_t hopelessMargin = 2000;
// A pass ends once it has costed this many times the blocks its table took
// to fill: a segment gains next to nothing past that.
const size_t filledTimes = 2;
// A start is tried once the table before it is at least this full.
const uint32_t nearlyFullPercent = 80;
const size_t regionBlocks = 64;  // blocks: 512 KB, enough regions for the threads of a large member
// A clear code, and on average half a group of padding behind it (at 13 bits).
const uint64_t clearBits = 13 * 5;
const unsigned lookaheadFloor = 2;  // the threshold while the table grows: 2 + L/4
const unsigned lookaheadShare = 4;
const size_t growingSpan = 3;  // prefixes tried as departures while the table grows
const size_t longestWalk = (1u << lzwLargestWidth) + 1;  // a walk passes each code at most once
const uint16_t rootName = UINT16_MAX;  // the empty string: never a name of the table
const size_t slotUnknown = SIZE_MAX;

// The longest string of the table at `at`, not past `end`: its length, and
// the name of each of its prefixes in `names` (names[j] for j + 1 bytes)
// when asked for, and in `missingSlot` the empty slot for the string one
// byte longer (slotUnknown where `end` came first).
size_t longestMatch(const TrialTable& table, const uint8_t* at, const uint8_t* end, uint16_t* names,
                    size_t* missingSlot = nullptr) {
    uint16_t name = at[0];
    if (names) names[0] = name;
    size_t length = 1, slot = slotUnknown;
    while (at + length < end) {
        const uint16_t next = table.lookup(name, at[length], slot);
        if (next == 0) break;
        name = next;
        if (names) names[length] = name;
        ++length;
        slot = slotUnknown;
    }
    if (missingSlot) *missingSlot = slot;
    return length;
}

// The table's strings of shortestShort to longestShort bytes, one bit
// each in a set keyed by a hash of their bytes: a string whose bit is clear
// is not in the table. The lookahead asks it before each departure it
// tries, as a departure wins only with a walk of at least four bytes, and
// most walks tried fall short.
const size_t shortestShort = 4;
const size_t longestShort = 8;
const unsigned shortStringBits = 17;  // 8,192 strings at most: 1 bit in 16 set

struct ShortStrings {
    std::vector<uint64_t> bits = std::vector<uint64_t>((size_t{1} << shortStringBits) / 64);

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
        return static_cast<size_t>(((value ^ length) * 0x9E3779B97F4A7C15ull) >> (64 - shortStringBits));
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
    std::vector<uint16_t> codes(TrialTable::nameCount);
    for (uint16_t byte = 0; byte < TrialTable::firstName; ++byte) codes[byte] = byte;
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
    std::vector<uint16_t> walk = std::vector<uint16_t>(longestWalk);
    std::vector<uint16_t> nextWalk = std::vector<uint16_t>(longestWalk);
    std::vector<uint16_t> departureWalk = std::vector<uint16_t>(longestWalk);
    std::vector<uint16_t> bestDeparture = std::vector<uint16_t>(longestWalk);  // the walk of `chosen`
    std::vector<uint16_t> code = byteCodes();  // by name
    std::vector<uint16_t> length = std::vector<uint16_t>(TrialTable::nameCount, 1);
    std::vector<uint16_t> prefix = std::vector<uint16_t>(TrialTable::nameCount);
    std::vector<uint8_t> last = std::vector<uint8_t>(TrialTable::nameCount);
    std::vector<uint16_t> suffix = std::vector<uint16_t>(TrialTable::nameCount, rootName);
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
        size_t greedySlot = slotUnknown, afterSlot = slotUnknown;  // where each walk stopped
        size_t departureSlot = slotUnknown, bestSlot = slotUnknown;
        while (at < end && !stream.tableFull()) {
            if (greedy == 0) greedy = longestMatch(table, at, end, walk.data(), &greedySlot);
            size_t chosen = greedy, after = 0, reach = 0;
            if (greedy >= 2 && at + greedy < end) {
                after = longestMatch(table, at + greedy, end, nextWalk.data(), &afterSlot);
                reach = greedy + after + lookaheadFloor + greedy / lookaheadShare - 1;
                for (size_t k = greedy - 1; k >= 1 && k + growingSpan >= greedy; --k) {
                    // To win, the walk from at + k must pass at + reach.
                    const size_t need = reach - k + 1;
                    if (at + k + need > end || !shortStrings.mayHold(at + k, std::min(need, longestShort), end)) continue;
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
                add(name, at - chosen, chosen + 1, end, chosen == greedy ? greedySlot : slotUnknown, chosen < greedy);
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
                greedySlot = slotUnknown;
            }
        }
        return at;
    }

    // The string of `name` and `byte`, for the slot the decoder assigns as
    // it reads the next code; a string the table has already keeps its
    // code (the copy's slot goes unused).
    // `slot` is where a walk found the string missing, unless slotUnknown;
    // `held` says the table has it. Gives the string's name, but where
    // `held`.
    uint16_t add(uint16_t name, const uint8_t* string, size_t bytes, const uint8_t* end, size_t slot, bool held) {
        const uint8_t byte = string[bytes - 1];
        const uint16_t added = static_cast<uint16_t>(stream.nextFree++);
        if (held) return rootName;
        // A string added since the walk may have taken its empty slot.
        if (slot == slotUnknown || table.holds(slot)) {
            const uint16_t found = table.lookup(name, byte, slot);
            if (found != 0) return found;
        }
        table.insert(slot, name, byte, added);
        const uint16_t newName = TrialTable::nameOf(slot);
        if (bytes >= shortestShort && bytes <= longestShort) shortStrings.add(string, bytes, end);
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
        uint16_t string = rootName;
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
        while (string != rootName) {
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
        byLength.assign(longestWalk + 1, 0);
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

// The search for clear points over one input: what the passes of every
// region share, and the costs they fill in, costs[i].bits[d - 1] for the
// segment of blocks i to i + d with a clear at i.
struct ClearSearch {
    const std::vector<uint8_t>& input;
    size_t blocks;
    TrialBits trialBits;
    uint32_t tableLimit;
    uint64_t hopelessBits;
    std::vector<SegmentCosts> costs;

    ClearSearch(const std::vector<uint8_t>& bytes, size_t blockCount, int maxWidth)
        : input(bytes), blocks(blockCount), trialBits(maxWidth), tableLimit(1u << maxWidth),
          hopelessBits(hopelessMargin >> (lzwLargestWidth - maxWidth)), costs(blockCount) {}
};

// The passes of one region, from block `first` up to regionBlocks blocks on,
// and the cheapest ways they have found into each block, with a clear at
// `first`. A pass is held against the cheapest way to its block once every
// pass has costed that block, later starts included: a later start's
// fresher table is what an old table loses to.
struct RegionSearch {
    ClearSearch& search;
    size_t first;
    size_t last;  // one past the region's last start
    // reach[i]: the least bits found so far for the blocks from `first` to
    // first + i; reachedFrom[i]: where the segment that gives it starts.
    std::vector<uint64_t> reach;
    std::vector<size_t> reachedFrom;
    // A pass lasts longestSegment blocks at most, so the pass from `start`
    // fills table start % that.
    const CachedTable<TrialTable> tables[longestSegment];
    std::vector<RunningPass> running;  // in order of their starts

    RegionSearch(ClearSearch& clearSearch, size_t firstBlock)
        : search(clearSearch), first(firstBlock), last(std::min(clearSearch.blocks, firstBlock + regionBlocks)),
          reach(last - first + longestSegment + 1, UINT64_MAX), reachedFrom(reach.size(), first) {
        reach[0] = 0;
    }

    // The bits of the way through the last block costed by `r`.
    uint64_t throughBlock(const RunningPass& r) const {
        return reach[r.start - first] + (r.start > first ? clearBits : 0) + search.costs[r.start].bits.back();
    }

    // Every pass that goes on costs a block before any is held against the
    // cheapest way to its end.
    void run() {
        for (size_t block = first; block < search.blocks && (block < last || !running.empty()); ++block) {
            const size_t at = block - first;
            if (block < last &&
                (block == first || running.empty() || worthAClear(block, search.costs[reachedFrom[at]].nearlyFullFrom)))
                running.push_back({block, TrialPass{}, 0});
            for (RunningPass& r : running) costBlockOf(r, block);
            dropFinishedPasses(at);
        }
        for (const RunningPass& r : running) tables[r.start % longestSegment]->clear();
    }

    // Costs `block` on the pass `r` and keeps the cheapest way through it.
    void costBlockOf(RunningPass& r, size_t block) {
        const uint8_t* const inputEnd = search.input.data() + search.input.size();
        const uint8_t* const from = search.input.data() + block * blockSize;
        const uint8_t* const end = std::min(inputEnd, from + blockSize);
        costBlock(*tables[r.start % longestSegment], r.pass, search.tableLimit, from, end, inputEnd);
        SegmentCosts& segment = search.costs[r.start];
        segment.bits.push_back(search.trialBits.after(r.pass.codes));
        const uint64_t slots = search.tableLimit - lzwFirstFreeSlot, used = r.pass.nextFree - lzwFirstFreeSlot;
        if (used * 100 >= slots * nearlyFullPercent)
            segment.nearlyFullFrom = std::min(segment.nearlyFullFrom, block + 1);
        if (r.filledIn == 0 && r.pass.nextFree >= search.tableLimit) r.filledIn = segment.bits.size();
        const size_t at = block - first;
        uint64_t& best = reach[at + 1];
        const uint64_t total = throughBlock(r);
        if (total < best) {
            best = total;
            reachedFrom[at + 1] = r.start;
        }
    }

    // Stops the passes that are hopelessly behind after block first + `at`
    // or have run their length, and gives their tables back.
    void dropFinishedPasses(size_t at) {
        size_t kept = 0;
        for (const RunningPass& r : running) {
            const size_t length = search.costs[r.start].bits.size();
            // Once its table is full, a pass behind the cheapest way by any
            // margin stops.
            const bool full = r.filledIn != 0;
            const bool hopeless = throughBlock(r) > reach[at + 1] + (full ? 0 : search.hopelessBits);
            const bool done = length >= longestSegment || (full && length >= filledTimes * r.filledIn);
            if ((length < 2 || !hopeless) && !done) {
                running[kept++] = r;
            } else {
                tables[r.start % longestSegment]->clear();
            }
        }
        running.resize(kept);
    }
};

// The cost of every segment the search tries, each the first of its blocks
// after a clear (or the stream's start) up to longestSegment blocks. The
// regions run side by side on the pool's threads. Every start has its
// segment of one block, so every block is reached.
std::vector<SegmentCosts> costSegments(const std::vector<uint8_t>& input, size_t blocks, int maxWidth) {
    ClearSearch search(input, blocks, maxWidth);
    std::vector<std::function<void()>> work;
    for (size_t first = 0; first < blocks; first += regionBlocks)
        work.push_back([&search, first] { RegionSearch(search, first).run(); });
    runSideBySide(work);
    return std::move(search.costs);
}

// Which blocks start with a clear code: the cheapest set, given the cost
// of every segment costed. cheapest[j]: the least bits for blocks 0 to j;
// segmentStart[j]: where the last segment of that choice starts. The first
// of equal choices stays, so the result does not depend on anything but
// the costs.
std::vector<bool> cheapestClears(const std::vector<SegmentCosts>& costs) {
    const size_t blocks = costs.size();
    std::vector<uint64_t> cheapest(blocks + 1, UINT64_MAX);
    std::vector<size_t> segmentStart(blocks + 1, 0);
    cheapest[0] = 0;
    for (size_t j = 1; j <= blocks; ++j) {
        for (size_t length = 1; length <= std::min(longestSegment, j); ++length) {
            const size_t start = j - length;
            if (length > costs[start].bits.size()) continue;  // its pass stopped before (or never ran)
            const uint64_t bits = cheapest[start] + costs[start].bits[length - 1] + (start > 0 ? clearBits : 0);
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
    const size_t blocks = (input.size() + blockSize - 1) / blockSize;
    const std::vector<bool> clears = cheapestClears(costSegments(input, blocks, maxWidth));
    const CachedTable<TrialTable> table;
    TightStream tight(out, maxWidth, *table);
    for (size_t block = 0; block < blocks;) {
        size_t next = block + 1;
        while (next < blocks && !clears[next]) ++next;
        if (block > 0) tight.clear();
        tight.pack(input.data() + block * blockSize, input.data() + std::min(input.size(), next * blockSize));
        block = next;
    }
    tight.stream.writer.finish();
    return out;
}

}  // namespace selfext
