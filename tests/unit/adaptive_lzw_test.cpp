// The method-10 decoder in process, on byte streams written bit by bit
// (tests/support/bit_stream.h).
//
// The streams are put together from first principles (field widths computed
// from the count of assigned entries), not with the packing library's
// writer, so that a rule the encoder and decoder both got wrong still shows.
// The decoder reads inputStream and writes outputStream, both set up over
// temporary files as the program does.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "console/console.h"
#include "console/progress_meter.h"
#include "decode/adaptive_lzw.h"
#include "decode/decode_state.h"
#include "platform/platform.h"
#include "stream/program_streams.h"
#include "tests/support/bit_stream.h"
#include "tests/support/console_text.h"
#include "tests/support/crafted_streams.h"
#include "tests/support/entry_points.h"
#include "tests/support/in_process_decode.h"
#include "tests/support/plain_run_length.h"
#include "tests/support/run_program.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"

using selfext::test::BitStream;
using selfext::test::emptyBar;
using selfext::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

const uint16_t testBufferSize = 4096;

// A method-10 stream as the tests end it: zero bits to the end of the byte
// and one more 0x00 byte.
class MemberStream : public BitStream {
public:
    MemberStream& put(uint32_t value, unsigned count) {
        BitStream::put(value, count);
        return *this;
    }
    Bytes finished() const {
        Bytes done = bytes();
        done.push_back(0);
        return done;
    }
};

// The width of a code read while `lastAssigned` entries exist and literal
// mode has been in force throughout: the smallest w with lastAssigned < 2^w.
unsigned literalModeWidth(unsigned lastAssigned) {
    unsigned width = 1;
    while (lastAssigned >= (1u << width)) ++width;
    return width;
}

using Decoded = selfext::test::InProcessDecoded;

class AdaptiveDecode : public ::testing::Test {
protected:
    // Decodes `file` (the member's bytes and whatever follows them) as a
    // member of `compressedSize` bytes.
    Decoded decode(const Bytes& file, int32_t compressedSize, uint16_t inputSize = testBufferSize,
                   uint16_t outputSize = testBufferSize) {
        return selfext::test::decodeInProcess(
            dir_, file, [&] { return decodeAdaptiveLzw(compressedSize); }, inputSize, outputSize);
    }

    // As decode, through an input buffer of `inputSize` bytes, with the
    // console's text of the run in `console`.
    Decoded decodeShowingMeter(const Bytes& file, int32_t compressedSize, uint16_t inputSize,
                               std::string& console) {
        auto run = [&] {
            flushConsole();
            testing::internal::CaptureStdout();
            uint16_t crc = decodeAdaptiveLzw(compressedSize);
            flushConsole();
            console = testing::internal::GetCapturedStdout();
            return crc;
        };
        return selfext::test::decodeInProcess(dir_, file, run, inputSize, testBufferSize);
    }

    void expectOutput(const Decoded& decoded, const Bytes& expected) {
        EXPECT_EQ(decoded.output, expected);
        EXPECT_EQ(decoded.crc, selfext::crc16(expected));
    }

    TempDir dir_;
};

const Bytes example = {0x82, 0x08, 0x1D, 0x00};

struct SizeCase {
    const char* name;
    Bytes file;
    int32_t compressedSize;
    Bytes output;
    int32_t remaining;
    int32_t fetched;
};

TEST_F(AdaptiveDecode, StopsWhereTheCompressedSizeSays) {
    const SizeCase cases[] = {
        {"all four bytes", example, 4, {0x41, 0x42, 0x41, 0x42}, 1, 3},
        {"first bit is never read", {0x83, 0x08, 0x1D, 0x00}, 4, {0x41, 0x42, 0x41, 0x42}, 1, 3},
        // The literal 0x42 fetches the third byte; phrase 1 and the end code
        // in it begin after its first bit and are never read.
        {"three bytes", example, 3, {0x41, 0x42}, 0, 3},
        // The first literal is always read, from the bytes after the member.
        {"size one", example, 1, {0x41}, -1, 2},
        {"size zero", example, 0, {0x41}, -2, 2},
        {"size of 2^31 or more", example, INT32_MIN, {0x41}, -2, 2},
        {"size zero at the end of the file", {}, 0, {0xFF}, -2, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded = decode(c.file, c.compressedSize);
        expectOutput(decoded, c.output);
        EXPECT_EQ(decoded.remaining, c.remaining);
        EXPECT_EQ(decoded.fetched, c.fetched);
    }
}

TEST_F(AdaptiveDecode, FirstStepCodesAtWidthOne) {
    struct Case {
        const char* name;
        Bytes stream;
        Bytes output;
    } cases[] = {
        {"flag 1 value 0 ends the member",
         MemberStream().put(0, 1).put('F', 8).put(1, 1).put(0, 1).put(0, 1).put('x', 8).finished(),
         {'F'}},
        // Code 1 is not assigned yet: it gives 0xFF and still assigns entry
        // 1 as F 0xFF, which the next code names.
        {"unassigned phrase gives 0xFF",
         MemberStream().put(0, 1).put('F', 8).put(1, 1).put(1, 1).put(1, 1).put(1, 1).put(1, 1).put(0, 2).finished(),
         {'F', 0xFF, 'F', 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutput(decode(c.stream, static_cast<int32_t>(c.stream.size())), c.output);
    }
}

// A phrase whose chain leads to an entry that is not assigned yet ends the
// member: nothing of it nor of any later code is written.
TEST_F(AdaptiveDecode, ChainIntoUnassignedEntryEndsDecoding) {
    MemberStream s;
    s.put(0, 1).put('F', 8);
    s.put(0, 1).put('a', 8);  // step 1, width 1: entry 1
    s.put(0, 1).put('b', 8);  // step 2, width 1: entry 2
    s.put(0, 1).put('c', 8);  // step 3, width 2: entry 3
    s.put(0, 1).put('d', 8);  // step 4, width 2: entry 4, width becomes 3
    s.put(1, 1).put(7, 3);    // step 5: code 7 > 4 gives 0xFF, entry 5 = d 0xFF
    s.put(0, 1).put('e', 8);  // step 6: entry 6 = (code 7) e, with 7 unassigned
    s.put(1, 1).put(6, 3);    // step 7: walks 6, then 7: damaged
    s.put(0, 1).put('z', 8);
    s.put(1, 1).put(0, 3);
    Bytes stream = s.finished();
    Decoded decoded = decode(stream, static_cast<int32_t>(stream.size()));
    EXPECT_EQ(decoded.output, (Bytes{'F', 'a', 'b', 'c', 'd', 0xFF, 'e'}));
}

// Literal mode's 13-bit field can name phrase codes above 7935, which no
// entry ever has: such a code gives 0xFF, and a chain through it is broken
// like one through an unassigned entry, so a walk that reaches it ends the
// member.
TEST_F(AdaptiveDecode, ChainThroughACodeAboveTheDictionaryEndsDecoding) {
    MemberStream s;
    Bytes expected = {'F'};
    s.put(0, 1).put('F', 8);
    unsigned lastAssigned = 0;
    while (literalModeWidth(lastAssigned) < 13) {  // literals, each assigning an entry
        uint8_t byte = static_cast<uint8_t>('a' + lastAssigned % 26);
        s.put(0, 1).put(byte, 8);
        expected.push_back(byte);
        ++lastAssigned;
    }
    s.put(1, 1).put(8000, 13);  // above the dictionary: 0xFF
    expected.push_back(0xFF);
    ++lastAssigned;
    s.put(0, 1).put('e', 8);  // its entry: (code 8000) e
    expected.push_back('e');
    ++lastAssigned;
    s.put(1, 1).put(lastAssigned, 13);  // walks that entry, then 8000: damaged
    s.put(0, 1).put('z', 8);
    s.put(1, 1).put(0, 13);
    Bytes stream = s.finished();
    Decoded decoded = decode(stream, static_cast<int32_t>(stream.size()));
    EXPECT_EQ(decoded.output, expected);
}

// The run-length stage runs on across codes, starts each member with no
// marker pending, and repeats the lastByte that an earlier member left.
TEST_F(AdaptiveDecode, RunLengthStateAcrossCodes) {
    struct Case {
        const char* name;
        uint8_t first, second, third;
        Bytes output;
    } cases[] = {
        {"marker and count in two codes", 'A', 0x90, 0x05, {'A', 'A', 'A', 'A', 'A'}},
        {"first literal is a marker", 0x90, 0x04, 'q', {'Z', 'Z', 'Z', 'q'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decodeState.lastByte = 'Z';
        decodeState.runPending = 1;
        Bytes stream = MemberStream()
                           .put(0, 1).put(c.first, 8)
                           .put(0, 1).put(c.second, 8)
                           .put(0, 1).put(c.third, 8)
                           .put(1, 1).put(0, 2)
                           .finished();
        expectOutput(decode(stream, static_cast<int32_t>(stream.size())), c.output);
    }
}

// 375 phrase codes among the last 500 switch to code mode after the code
// that makes them 375; one fewer switches back after the code that drops it.
// The first literal is not in the history; the first code of the loop is,
// and the 501st code takes its slot.
TEST_F(AdaptiveDecode, ModeSwitchTimingAndCodeModeValues) {
    struct Case {
        const char* name;
        std::vector<uint32_t> codeModeValues;  // codes 377 on, 10 bits each
        bool backToLiteral;                     // then phrase 1 and the end code in literal mode
        Bytes tail;
    } cases[] = {
        {"256 ends the member", {256, 0}, false, {}},
        {"0 is 0xFF, 255 is 0x00, 257 is phrase 1", {0, 255, 257, 256}, false, {0xFF, 0x00, 'F', 'X'}},
        {"back to literal mode at the 502nd code", {}, true, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemberStream s;
        s.put(0, 1).put('F', 8);
        s.put(0, 1).put('X', 8);  // code 1: entry 1 = F X
        Bytes expected = {'F', 'X'};
        for (unsigned code = 2; code <= 376; ++code) {  // 375 phrases, the last read with 9 bits
            s.put(1, 1).put(1, literalModeWidth(code - 1));
            expected.push_back('F');
            expected.push_back('X');
        }
        // The switch at width 9 sets the limit to 256, so the width is 10 now.
        if (c.backToLiteral) {
            // Codes 377 to 502 are literals. After code 501 the window holds
            // codes 2 to 501, 375 of them phrases; code 502 drops code 2.
            for (unsigned code = 377; code <= 502; ++code) {
                uint8_t byte = code == 377 ? 0xFF : code == 378 ? 0x00 : 'y';
                c.codeModeValues.push_back(255u - byte);
                c.tail.push_back(byte);
            }
        }
        for (uint32_t value : c.codeModeValues) s.put(value, 10);
        if (c.backToLiteral) {
            s.put(1, 1).put(1, 10);  // phrase 1, same width
            s.put(1, 1).put(0, 10);
            c.tail.push_back('F');
            c.tail.push_back('X');
        }
        s.put(0, 1).put('!', 8);  // after the end: never read
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        Bytes stream = s.finished();
        expectOutput(decode(stream, static_cast<int32_t>(stream.size())), expected);
    }
}

// The meter is checked after every code but the end code: a tick is due
// once the bytes fetched reach its share of the member, and is drawn at the
// check after the code that fetched the last of them, not one code later.
// Each member is the first literal and `literals` more, nine bits each after
// the first byte's unread bit, so 9 * (literals + 1) bits fetched a byte at a
// time as they are needed, then the end code. A declared size of 1000 steps
// 100 bytes a tick, one of 1260 steps 126; a member of 1260 whose last
// literal fetches its last byte stops there, before the end code.
TEST_F(AdaptiveDecode, MeterTicksAfterEveryCodeUpToTheLastRead) {
    struct Case {
        const char* name;
        int32_t compressedSize;
        unsigned fetchedAtLastLiteral;
        int ticks;
    } cases[] = {
        {"tick 5 due a byte after the last literal", 1000, 499, 4},
        {"tick 5 due with the last literal's last byte", 1000, 500, 5},
        {"tick 5 due a byte before the last literal ends", 1000, 501, 5},
        {"tick 10 due a byte after the last literal", 1260, 1259, 9},
        {"tick 10 due with the member's last byte", 1260, 1260, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned literals = 0;
        while ((9 * (literals + 2) + 7) / 8 <= c.fetchedAtLastLiteral) ++literals;
        ASSERT_EQ((9 * (literals + 1) + 7) / 8, c.fetchedAtLastLiteral);
        MemberStream s;
        s.put(0, 1);
        Bytes expected;
        for (unsigned i = 0; i <= literals; ++i) {
            uint8_t byte = static_cast<uint8_t>('a' + i % 26);
            if (i != 0) s.put(0, 1);
            s.put(byte, 8);
            expected.push_back(byte);
        }
        s.put(1, 1).put(0, literalModeWidth(literals));
        std::string bar = emptyBar;
        for (int tick = 1; tick <= c.ticks; ++tick) bar += tick % 2 ? meterHalfBlock : meterFullBlock;
        bar += std::string(static_cast<size_t>(c.ticks / 2), '\b');
        // Through the peeking path, and through the careful one at every
        // refill of a small input buffer.
        for (uint16_t inputSize : {testBufferSize, uint16_t{5}}) {
            SCOPED_TRACE(inputSize);
            std::string console;
            expectOutput(decodeShowingMeter(s.finished(), c.compressedSize, inputSize, console), expected);
            EXPECT_EQ(console, bar);
        }
    }
}

// Words and random bytes, enough to fill the dictionary and reuse entries.
Bytes mixedData() {
    std::mt19937 random(7);
    Bytes data;
    while (data.size() < 120000) {
        if (random() % 3 == 0) {
            data.push_back(static_cast<uint8_t>(random()));
        } else {
            static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
            for (const char* w = words[random() % 6]; *w; ++w) data.push_back(static_cast<uint8_t>(*w));
        }
    }
    return data;
}

// The fast path peeks four bytes from the one before the read position, so
// it runs only while three bytes stand in the buffer, although a code takes
// at most two of them: the fourth byte of the load is never used, but it
// must lie inside the buffer. Here the input buffer ends where an
// inaccessible page starts, and a load past its end stops the test with a
// fault. Buffer sizes of every remainder of the codes' byte steps make some
// code start with two bytes left in the buffer.
TEST_F(AdaptiveDecode, TheFastPathReadsNoByteBehindTheInputBuffer) {
    Bytes data = mixedData();
    Bytes packed = selfext::packMethod10(data);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t largest = 4099;
    size_t mapped = (largest + page - 1) / page * page + page;
    void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    uint8_t* guard = static_cast<uint8_t*>(region) + mapped - page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    for (uint16_t inputSize : std::vector<uint16_t>{60, 61, 62, 63, 4096, 4099}) {
        SCOPED_TRACE(testing::Message() << "input " << inputSize);
        expectOutput(selfext::test::decodeInProcess(
                         dir_, packed, [&] { return decodeAdaptiveLzw(static_cast<int32_t>(packed.size())); },
                         inputSize, testBufferSize, guard - inputSize),
                     data);
    }
    munmap(region, mapped);
}

// Damaged streams end without reading or writing outside the tables (the
// sanitizer build checks that) and show as a CRC mismatch; an intact stream
// decodes to its data. Single bit flips through a stream long enough to fill
// the dictionary, reuse entries and switch modes.
TEST_F(AdaptiveDecode, BitFlipsShowAsCrcMismatch) {
    std::mt19937 random(7);
    Bytes data = mixedData();
    selfext::AdaptiveLzwStats stats;
    Bytes packed = selfext::packMethod10(data, &stats);
    ASSERT_GT(stats.entriesReused, 0u);
    uint16_t crc = selfext::crc16(data);
    Decoded intact = decode(packed, static_cast<int32_t>(packed.size()));
    ASSERT_EQ(intact.output, data);
    for (int trial = 0; trial < 60; ++trial) {
        Bytes damaged = packed;
        size_t bit = random() % (damaged.size() * 8 - 16);
        damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ 1 << (bit % 8));
        Decoded decoded = decode(damaged, static_cast<int32_t>(damaged.size()));
        if (decoded.output != data) {
            EXPECT_NE(decoded.crc, crc) << "bit " << bit;
        }
    }
}

// A member whose size runs far past the end of the file ends at the first
// fetch that finds the end: the code being read is the last one.
TEST_F(AdaptiveDecode, AFetchAtTheEndOfTheFileEndsTheMember) {
    Bytes data = mixedData();
    selfext::AdaptiveLzwStats stats;
    Bytes packed = selfext::packMethod10(data, &stats);
    ASSERT_GT(stats.entriesReused, 0u);
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(stats.endCodeBit / 8));  // no end code
    Decoded decoded = decode(cut, static_cast<int32_t>(cut.size() + 4096));
    ASSERT_GE(decoded.output.size(), data.size() - 7936);
    EXPECT_LE(decoded.output.size(), data.size() + 7936);
    EXPECT_TRUE(std::equal(data.begin(), data.end() - 7936, decoded.output.begin()));
    EXPECT_LE(decoded.remaining, 0);
}

// The reuse search's clock counts its rounds of the table modulo 256, and
// the ages are kept against that count. Data that is mostly single random
// bytes makes most codes literals, which mark no entry as used, so the hand
// goes round fast: each reuse moves it on by one entry at least, and the
// data below reuses entries for more than 300 rounds. It decodes whole.
TEST_F(AdaptiveDecode, DecodesWholeAfterTheReuseClockWentRoundMoreThan256Times) {
    std::mt19937 random(11);
    Bytes data;
    while (data.size() < 4600000) {
        if (random() % 8 == 0) {
            static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n"};
            for (const char* w = words[random() % 4]; *w; ++w) data.push_back(static_cast<uint8_t>(*w));
        } else {
            data.push_back(static_cast<uint8_t>(random()));
        }
    }
    selfext::AdaptiveLzwStats stats;
    Bytes packed = selfext::packMethod10(data, &stats);
    ASSERT_GT(stats.entriesReused / adaptiveDictionarySize, 300u);
    expectOutput(decode(packed, static_cast<int32_t>(packed.size()), 65535, 65535), data);
}

// Fills the stack below the caller, where a decoder called next keeps its
// tables, with `fill`.
__attribute__((noinline)) void scribbleStack(uint8_t fill) {
    volatile uint8_t old[96 * 1024];
    for (size_t i = 0; i < sizeof old; ++i) old[i] = fill;
}

// The decoder clears only the entry slots that a walk can reach before they
// are assigned, not the whole table. Over a stack full of old bytes, data
// that fills the dictionary and reuses entries (so that chains change
// length and walks run past their literal) still decodes whole, and a
// damaged stream still stops where it stops over a clean stack.
TEST_F(AdaptiveDecode, DecodesAlikeOverAStackOfOldBytes) {
    Bytes data = mixedData();
    selfext::AdaptiveLzwStats stats;
    Bytes packed = selfext::packMethod10(data, &stats);
    ASSERT_GT(stats.entriesReused, 0u);
    Bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0x10;
    Decoded overClean = decode(damaged, static_cast<int32_t>(damaged.size()));
    for (uint8_t fill : {0x00, 0x5A, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "stack filled with " << int(fill));
        for (const Bytes* stream : {&packed, &damaged}) {
            int32_t size = static_cast<int32_t>(stream->size());
            auto run = [&] {
                scribbleStack(fill);
                return decodeAdaptiveLzw(size);
            };
            Decoded decoded = selfext::test::decodeInProcess(dir_, *stream, run);
            if (stream == &packed) {
                expectOutput(decoded, data);
            } else {
                EXPECT_EQ(decoded.output, overClean.output);
                EXPECT_EQ(decoded.crc, overClean.crc);
            }
        }
    }
}

// Packed data through buffers of every kind of size: the input's careful
// path at each refill, and output buffers that a string or a run meets the
// end of. The data switches modes, reuses entries, and repeats "abc" long
// enough for strings past the 254 bytes an entry keeps as its length, which
// go through the walk onto the stack, as do the entries made from them.
TEST_F(AdaptiveDecode, EncodedDataComesBackThroughEveryBufferSize) {
    Bytes data;
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<uint8_t>("ab"[i % 2]));
    Bytes mixed = mixedData();
    data.insert(data.end(), mixed.begin(), mixed.end());
    for (int i = 0; i < 20000; ++i) data.push_back(i % 700 < 400 ? 0x90 : static_cast<uint8_t>(i / 7));
    selfext::AdaptiveLzwStats stats;
    Bytes packed = selfext::packMethod10(data, &stats);
    ASSERT_GT(stats.entriesReused, 0u);
    ASSERT_GT(stats.switchesToCodeMode, 0u);
    ASSERT_GT(stats.switchesToLiteralMode, 0u);
    ASSERT_GT(stats.longestPhrase, 256u);
    struct Sizes {
        uint16_t input, output;
    };
    for (Sizes sizes : std::vector<Sizes>{{testBufferSize, testBufferSize}, {1, 1}, {13, 7}, {9, 300}, {65535, 65535}}) {
        SCOPED_TRACE(testing::Message() << "input " << sizes.input << ", output " << sizes.output);
        expectOutput(decode(packed, static_cast<int32_t>(packed.size()), sizes.input, sizes.output), data);
    }
}

// The decoding rules written out plainly, for comparison: each code read
// bit by bit as it comes, every phrase gathered along its prefix chain a byte
// at a time, ages and the reuse search as plain bytes, and the bytes through
// the run-length rules. A damaged chain ends the member as in the program:
// at an entry not assigned yet, at a code above the dictionary, or at a
// chain of more links than the dictionary has entries. `remaining` is the
// count of packed bytes left, as DecodeState holds it at the end.
//
// It also counts, for the callers' own checks that their streams reach the
// case, the phrases whose string changed since the code was last decoded
// although its own entry was not reused: an entry on its chain was. A
// decoder that copies a phrase from where it last stood must see those.
struct Reference {
    Bytes output;
    int32_t remaining = 0;
    uint64_t changedThroughChain = 0;
};

Reference decodeByTheRules(const Bytes& file, int32_t compressedSize, uint8_t lastByte) {
    const int noPrefix = 0;  // a prefix above the dictionary: the chain is broken there
    Reference result;
    int32_t& remaining = result.remaining;
    remaining = compressedSize;
    size_t position = 0;
    int bitBuffer = 0, bitOffset = 0;
    auto fetch = [&] {
        --remaining;
        int byte = position < file.size() ? file[position++] : -1;
        if (byte < 0 && remaining > 0) remaining = 0;  // the program's end of the file
        return byte & 0xFF;
    };
    auto readBits = [&](int n) {
        if (bitOffset == 0) {
            bitBuffer = fetch();
            bitOffset = 8;
        }
        int value = 0;
        for (int i = 0; i < n; ++i) {
            if (bitOffset == 0) {
                bitBuffer = fetch();
                bitOffset = 8;
            }
            value |= (bitBuffer & 1) << i;
            bitBuffer >>= 1;
            --bitOffset;
        }
        return value;
    };
    selfext::test::PlainRunLength runs{lastByte};
    Bytes decoded;  // the LZW stage's output
    auto emit = [&](uint8_t byte) {
        decoded.push_back(byte);
        runs.put(byte, result.output);
    };
    const int entries = adaptiveDictionarySize;
    std::vector<int> prefix(entries + 1), age(entries + 1);
    std::vector<uint8_t> suffix(entries + 1);
    // Where each code's string was last decoded, and whether its entry has
    // been reused since.
    std::vector<size_t> lastAt(entries + 1), lastLength(entries + 1, 0);
    std::vector<bool> reusedSince(entries + 1, false);
    std::vector<uint8_t> history(500, 0);
    size_t historyPos = 0;
    int phraseCount = 0, width = 1, lastAssigned = 0, clockHand = 1;
    bool literalMode = true;
    bitBuffer = fetch() >> 1;
    bitOffset = 7;
    int previous = ~readBits(8);
    emit(static_cast<uint8_t>(~previous));
    while (remaining > 0) {
        int code;
        if (literalMode) {
            code = readBits(1) ? readBits(width) : ~readBits(8);
        } else {
            code = readBits(width) - 256;
        }
        if (code == 0) break;
        phraseCount += (code > 0) - history[historyPos];
        history[historyPos] = code > 0;
        historyPos = (historyPos + 1) % history.size();
        uint8_t firstByte;
        if (code < 0) {
            firstByte = static_cast<uint8_t>(~code);
            emit(firstByte);
        } else if (code > lastAssigned) {
            firstByte = 0xFF;
            emit(firstByte);
        } else {
            Bytes string;
            int p = code;
            for (; p > 0; p = prefix[p]) {
                if (p > lastAssigned || string.size() == static_cast<size_t>(entries)) return result;
                age[p] = 4;
                string.push_back(suffix[p]);
            }
            if (p == noPrefix) return result;
            firstByte = static_cast<uint8_t>(~p);
            string.push_back(firstByte);
            std::reverse(string.begin(), string.end());
            size_t at = decoded.size();
            if (lastLength[code] != 0 && !reusedSince[code] &&
                !std::equal(string.begin(), string.end(), decoded.begin() + static_cast<long>(lastAt[code]),
                            decoded.begin() + static_cast<long>(lastAt[code] + lastLength[code])))
                ++result.changedThroughChain;
            for (uint8_t byte : string) emit(byte);
            lastAt[code] = at;
            lastLength[code] = string.size();
            reusedSince[code] = false;
        }
        bool wantLiteral = phraseCount < 375;
        int widthLimit = (1 << width) - (wantLiteral ? 0 : 256);
        literalMode = wantLiteral;
        int newCode;
        if (lastAssigned < entries) {
            newCode = ++lastAssigned;
            if (lastAssigned >= widthLimit) ++width;
        } else {
            int best = 257, candidate = clockHand, i = clockHand;
            do {
                i = i == entries ? 1 : i + 1;
                if (age[i] < best) {
                    candidate = i;
                    best = age[i];
                }
                age[i] = (age[i] - 1) & 0xFF;
            } while (i != clockHand && age[i] != 0);
            clockHand = i;
            newCode = candidate;
            reusedSince[newCode] = true;
        }
        prefix[newCode] = previous > entries ? noPrefix : previous;
        suffix[newCode] = firstByte;
        age[newCode] = 2;
        previous = code;
    }
    return result;
}

// How a stream grows its dictionary: `phraseShare` percent of the codes
// name a phrase of at most `longest` bytes, picked at random (so the mode
// in force when the dictionary fills follows from the share); from
// `chainFrom` on, `chainSteps` codes each name the entry just assigned, so
// that the strings grow by a byte a step; at `unassignedAt` assigned
// entries, one code names the entry not yet assigned. Then `after` codes
// name any entry or a literal, so that the searches' choices, which the
// ages left by the growth decide, shape the output.
struct GrowthCase {
    const char* name;
    unsigned phraseShare, longest;
    uint16_t chainFrom, chainSteps, unassignedAt;
    unsigned after;
};

static Bytes growthStream(const GrowthCase& c, std::mt19937& random) {
    selfext::crafted::AdaptiveWriter writer('A');
    std::vector<unsigned> length(adaptiveDictionarySize + 1, 0);
    std::vector<uint16_t> shortEntries;  // the entries of at most c.longest bytes
    unsigned previousLength = 1;
    uint16_t chainLeft = c.chainSteps;
    for (unsigned step = 0; writer.lastAssigned() < adaptiveDictionarySize; ++step) {
        unsigned codeLength = 1;
        uint16_t assigned = writer.lastAssigned();
        if (assigned == c.unassignedAt && c.unassignedAt != 0) {
            writer.phrase(static_cast<uint16_t>(assigned + 1));
        } else if (assigned >= c.chainFrom && chainLeft > 0 && assigned > 0) {
            --chainLeft;
            codeLength = length[assigned];
            writer.phrase(assigned);
        } else if (!shortEntries.empty() && random() % 100 < c.phraseShare) {
            uint16_t code = shortEntries[random() % shortEntries.size()];
            codeLength = length[code];
            writer.phrase(code);
        } else {
            writer.literal(static_cast<uint8_t>('a' + random() % 26));
        }
        uint16_t entry = writer.lastAssigned();
        length[entry] = previousLength + 1;
        if (length[entry] <= c.longest) shortEntries.push_back(entry);
        previousLength = codeLength;
    }
    for (unsigned step = 0; step < c.after; ++step) {
        if (random() % 100 < 70)
            writer.phrase(static_cast<uint16_t>(1 + random() % adaptiveDictionarySize));
        else
            writer.literal(static_cast<uint8_t>(random()));
    }
    writer.end();
    return writer.bytes();
}

// Streams that reuse entries heavily, intact, damaged, cut short and random,
// and the decoder against the plain rules on each: output, CRC and count
// left. The packed data is words from a small vocabulary, so that chains run
// through entries that are reused while their dependants live on and are
// named again; damage lands past the point where the dictionary is full.
TEST_F(AdaptiveDecode, EveryStreamDecodesAsThePlainRulesSay) {
    std::mt19937 random(10);
    static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ",
                                  "and ", "then ", "runs ", "far ", "away\n", "from ", "it ", "all "};
    auto wordsData = [&](size_t size, unsigned vocabulary, unsigned randomShare) {
        Bytes data;
        while (data.size() < size) {
            if (random() % 100 < randomShare) {
                data.push_back(static_cast<uint8_t>(random()));
                continue;
            }
            for (const char* w = words[random() % vocabulary]; *w; ++w) data.push_back(static_cast<uint8_t>(*w));
        }
        return data;
    };
    const std::vector<Bytes> sources = {wordsData(400000, 16, 5), wordsData(400000, 8, 30)};
    // Made by hand: a full dictionary whose first reuse takes an entry on
    // the chain of the code just read, and which the next codes name, so
    // that chains run in a circle; and reuses that literals drive.
    std::vector<Bytes> crafted = {
        selfext::crafted::adaptiveChainLoop(1, 3),
        selfext::crafted::adaptiveLiteralFill(20000),
    };
    // The dictionary filled as adaptiveFilledDictionary fills it, every age
    // 4, and the first reuse, a full circle that takes entry 2, in the step
    // of a code that names entry 2 itself; then phrases named at random.
    {
        selfext::crafted::AdaptiveWriter writer('A');
        writer.literal('B');
        while (writer.lastAssigned() < adaptiveDictionarySize) writer.phrase(writer.lastAssigned());
        writer.phrase(2);
        for (int code = 0; code < 300; ++code) writer.phrase(static_cast<uint16_t>(1 + random() % adaptiveDictionarySize));
        writer.end();
        crafted.push_back(writer.bytes());
    }
    // Dictionaries that fill in literal mode, in code mode and about where
    // the mode switches; whose growth writes more than 32 KB of output or
    // strings that grow past 254 bytes before they fill; and one with a
    // code that names an entry not yet assigned on the way.
    const GrowthCase growthCases[] = {
        {"fills in literal mode", 40, 3, 0, 0, 0, 4000},
        {"fills in code mode", 95, 3, 0, 0, 0, 4000},
        {"fills about where the mode switches", 75, 3, 0, 0, 0, 4000},
        {"over 32 KB of output before the fill", 90, 12, 0, 0, 0, 3000},
        {"strings that grow past 254 bytes", 80, 3, 100, 300, 0, 3000},
        {"an unassigned entry named on the way", 90, 3, 0, 0, 3000, 3000},
    };
    for (const GrowthCase& c : growthCases) crafted.push_back(growthStream(c, random));
    uint64_t intactChanged = 0, damagedChanged = 0;
    const int rounds = 48;
    for (int round = 0; round < rounds + static_cast<int>(crafted.size()); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int kind = round % 4;
        size_t source = static_cast<size_t>(round / 4) % sources.size();
        Bytes stream, part;
        if (round >= rounds) {
            kind = 0;
            stream = crafted[static_cast<size_t>(round - rounds)];
        } else if (kind == 0) {
            // Random bytes: a few codes up to many reuses of a tangled table.
            stream.resize(1 + random() % 60000);
            for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
        } else {
            // A stretch long enough to reuse thousands of entries.
            const Bytes& data = sources[source];
            size_t length = 100000 + random() % 200000, from = random() % (data.size() - length);
            part.assign(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length));
            selfext::AdaptiveLzwStats stats;
            stream = selfext::packMethod10(part, &stats);
            ASSERT_GT(stats.entriesReused, 2000u);
            if (kind >= 2) {
                size_t full = stream.size() / 8;  // past the point where the dictionary is full
                for (int flip = 1 + random() % 4; flip > 0; --flip)
                    stream[full + random() % (stream.size() - full)] ^= static_cast<uint8_t>(1 + random() % 255);
            }
            if (kind == 3) stream.resize(stream.size() / 8 + random() % (stream.size() - stream.size() / 8));
        }
        Bytes file = stream;
        file.insert(file.end(), 16, 0x55);
        int32_t size = static_cast<int32_t>(stream.size());
        decodeState.lastByte = 'L';
        Reference expected = decodeByTheRules(file, size, 'L');
        (kind == 1 ? intactChanged : damagedChanged) += expected.changedThroughChain;
        if (kind == 1) {
            ASSERT_EQ(expected.output, part) << "the plain rules decode intact data";
        }
        decodeState.lastByte = 'L';
        uint16_t outputSize = round % 3 == 0 ? 61 : testBufferSize;
        Decoded decoded = decode(file, size, testBufferSize, outputSize);
        ASSERT_EQ(decoded.output.size(), expected.output.size());
        EXPECT_TRUE(decoded.output == expected.output);
        EXPECT_EQ(decoded.crc, selfext::crc16(expected.output));
        EXPECT_EQ(decoded.remaining, expected.remaining);
    }
    // The streams reach the case that matters: phrases named again after
    // an entry on their chain was reused.
    EXPECT_GT(intactChanged, 20u);
    EXPECT_GT(damagedChanged, 20u);
}

struct BitsCase {
    const char* name;
    uint8_t startOffset;  // bits left in the buffer before the first read
    int16_t startBuffer;
    std::vector<uint8_t> widths;
    std::vector<uint16_t> values;
    std::vector<int32_t> fetchedAfter;
};

// readBits fetches a byte only when it needs a bit and has none left.
TEST_F(AdaptiveDecode, ReadBitsFetchesOnlyWhenABitIsNeeded) {
    const BitsCase cases[] = {
        {"byte, nibble, twelve bits", 0, 0, {8, 4, 12}, {0xAB, 0xD, 0xEFC}, {1, 2, 3}},
        {"thirteen bits over three bytes", 1, 1, {13}, {0x1 | 0xAB << 1 | (0xCD & 0xF) << 9}, {2}},
        {"exact end of a byte fetches nothing more", 3, 0x5, {3, 1}, {0x5, 0x1}, {0, 1}},
    };
    for (const BitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        selfext::test::openInputStream(dir_, "bits", {0xAB, 0xCD, 0xEF, 0x12}, testBufferSize);
        decodeState.bitOffset = c.startOffset;
        decodeState.bitBuffer = c.startBuffer;
        decodeState.remaining = 100;
        for (size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(readBits(c.widths[i]), c.values[i]) << "read " << i;
            EXPECT_EQ(100 - decodeState.remaining, c.fetchedAfter[i]) << "read " << i;
        }
        platformClose(inputStream.handle);
    }
}

// --- findReusableCode ------------------------------------------------------

const uint16_t entryCount = adaptiveDictionarySize;

struct AgeTable {
    uint8_t ages[adaptiveTableLength];
    explicit AgeTable(uint8_t all) { std::memset(ages, all, sizeof ages); }
};

struct ReuseCase {
    const char* name;
    uint8_t fill;                                        // every age
    std::vector<std::pair<uint16_t, uint8_t>> except;    // entries with other ages
    uint16_t clockHand;
    uint16_t chosen;
    uint16_t clockHandAfter;
    std::vector<std::pair<uint16_t, uint8_t>> agesAfter;  // spot checks
};

TEST(FindReusableCode, PicksByAgeFromTheClockHand) {
    const ReuseCase cases[] = {
        // The first search after the dictionary fills: ages 2 and 4 only, a
        // full circle from entry 2 round to entry 1, every age lowered.
        {"all 4: entry 2", 4, {}, 1, 2, 1, {{1, 3}, {2, 3}, {entryCount, 3}}},
        {"only entry 1 at 2: last looked", 4, {{1, 2}}, 1, 1, 1, {{1, 1}, {2, 3}}},
        {"first at 2 in search order", 4, {{entryCount, 2}, {50, 2}, {900, 2}}, 1, 50, 1,
         {{50, 1}, {entryCount, 1}, {51, 3}}},
        // An age 1 stops the search there; entries passed lose one point.
        {"stops at the first age 1", 3, {{20, 1}, {5, 1}, {30, 1}}, 10, 20, 20,
         {{11, 2}, {19, 2}, {20, 0}, {21, 3}, {5, 1}, {10, 3}}},
        {"wraps from 7935 to 1", 3, {{3, 1}}, 7930, 3, 3, {{7931, 2}, {entryCount, 2}, {1, 2}, {3, 0}, {7930, 3}}},
        // Ties go to the entry met first after the clock hand.
        {"tie after the clock hand", 4, {{100, 2}, {7000, 2}}, 5000, 7000, 5000, {{100, 1}, {7000, 1}}},
        {"clock hand's own entry is looked at last", 3, {{600, 2}, {600 + 1, 2}}, 600, 601, 600,
         {{600, 1}, {601, 1}}},
        {"only the clock hand's entry at 1", 3, {{444, 1}}, 444, 444, 444, {{444, 0}, {445, 2}, {443, 2}}},
        {"an earlier 0 wins over the 1 that stops", 3, {{12, 0}, {15, 1}}, 10, 12, 15,
         {{12, 255}, {15, 0}}},
        // Ages already lowered on the way are counted once only.
        {"a 0 several words on", 3, {{40, 0}, {45, 1}}, 10, 40, 45,
         {{11, 2}, {34, 2}, {39, 2}, {40, 255}, {45, 0}, {46, 3}}},
        {"first age 1 several words on", 4, {{7901, 1}, {7920, 1}}, 7000, 7901, 7901,
         {{7001, 3}, {7900, 3}, {7901, 0}, {7902, 4}, {7000, 4}}},
        {"age 1 in the table's last entries", 2, {{7934, 1}}, 7920, 7934, 7934,
         {{7921, 1}, {7933, 1}, {7934, 0}, {entryCount, 2}}},
    };
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgeTable table(c.fill);
        for (auto [entry, age] : c.except) table.ages[entry] = age;
        uint16_t clockHand = c.clockHand;
        EXPECT_EQ(findReusableCode(table.ages, clockHand), c.chosen);
        EXPECT_EQ(clockHand, c.clockHandAfter);
        for (auto [entry, age] : c.agesAfter) EXPECT_EQ(table.ages[entry], age) << "entry " << entry;
    }
}

}  // namespace
