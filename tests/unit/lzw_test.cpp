// The method 8/9 decoder in process, on code streams packed here by hand.
//
// The streams are laid out group by group with the widths written out in
// each case (or derived from the count of assigned slots), not with the
// packing library's encoder, so that a rule that encoder and decoder both
// got wrong still shows. The decoder reads inputStream and writes
// outputStream over temporary files, as the program does; small buffers
// drive the paths where a string meets the end of the output buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "decode/decode_state.h"
#include "decode/lzw.h"
#include "tests/support/in_process_decode.h"
#include "tests/support/plain_run_length.h"
#include "tests/support/run_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/lzw_encoder.h"
#include "tools/pack/run_length_encoder.h"

using selfext::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

const uint16_t largestBufferSize = 65000;

// One group of codes of one width. Every group but the last takes `width`
// bytes in the stream (a group of fewer than eight codes is padded); the
// last takes only the bytes its codes reach into, or `lastBytes` if given.
struct Group {
    int width;
    std::vector<int> codes;
};

Bytes packGroups(const std::vector<Group>& groups, size_t lastBytes = 0) {
    Bytes stream;
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        Bytes bytes(static_cast<size_t>(group.width), 0);
        size_t bit = 0;
        for (int code : group.codes) {
            for (int i = 0; i < group.width; ++i, ++bit)
                if (code >> i & 1) bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | 1 << (bit % 8));
        }
        if (g + 1 == groups.size()) bytes.resize(lastBytes ? lastBytes : (bit + 7) / 8);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

// Codes from the start of a member, split into groups at the widths the
// decoder reads them with when no clear code comes: a slot is assigned for
// every code but the first, up to 2^maxWidth - 1, and the width grows once
// the next free slot passes 2^width - 1 (from 9 to 10 even with maxWidth 9).
std::vector<Group> groupsFromStart(const std::vector<int>& codes, int maxWidth) {
    std::vector<Group> groups;
    int width = 9;
    unsigned nextFree = 257;
    unsigned tableLimit = maxWidth <= 8 ? 0 : 1u << maxWidth;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (groups.empty() || groups.back().width != width || groups.back().codes.size() == 8)
            groups.push_back({width, {}});
        groups.back().codes.push_back(codes[i]);
        if (i == 0 || nextFree >= tableLimit) continue;
        ++nextFree;
        bool stopped = width >= 10 && width == maxWidth;
        if (!stopped && nextFree > (1u << width) - 1) ++width;
    }
    return groups;
}

Bytes withLeadingByte(uint8_t maxWidth, const Bytes& stream) {
    Bytes member(stream.size() + 1, maxWidth);
    std::copy(stream.begin(), stream.end(), member.begin() + 1);
    return member;
}

Bytes textOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The decoding rules written out plainly, for comparison: every string is
// gathered along its prefix chain, a byte at a time, with the same stops for
// damaged chains as the program (a slot not assigned since the start or the
// last clear, or a string that would outgrow the 8192-byte stack), and
// method 8's bytes go through the run-length rules. `remaining` is the count
// of packed bytes left, as the program's DecodeState holds it at the end.
struct Reference {
    Bytes output;
    int32_t remaining = 0;
};

Reference decodeByTheRules(const Bytes& file, uint32_t compressedSize, bool isMethod9, uint8_t lastByte) {
    Reference result;
    size_t position = 0;
    int32_t& remaining = result.remaining;
    remaining = static_cast<int32_t>(compressedSize) < 0 ? 0 : static_cast<int32_t>(compressedSize);
    uint8_t chunk[16] = {};
    int bitOffset = 0, bitsAvailable = 0;
    auto readCode = [&](int width) {
        if (bitOffset >= bitsAvailable) {
            if (remaining <= 0) return -1;
            size_t got = std::min<size_t>({static_cast<size_t>(width), static_cast<size_t>(remaining),
                                           file.size() - position});
            std::copy(file.begin() + position, file.begin() + position + got, chunk);
            position += got;
            remaining -= static_cast<int32_t>(got);
            if (got == 0) {
                bitsAvailable = 0;
                return -1;
            }
            bitOffset = 0;
            bitsAvailable = static_cast<int>(8 * got) - (width - 1);
        }
        int code = 0;
        for (int j = 0; j < width; ++j, ++bitOffset) code |= (chunk[bitOffset / 8] >> (bitOffset % 8) & 1) << j;
        return code;
    };
    selfext::test::PlainRunLength runs{lastByte};
    auto emit = [&](uint8_t byte) {
        if (isMethod9) {
            result.output.push_back(byte);
        } else {
            runs.put(byte, result.output);
        }
    };
    int maxWidth = 13;
    if (!isMethod9) {
        maxWidth = remaining > 0 && position < file.size() ? file[position++] : -1;
        remaining--;
        if (maxWidth > 13) return result;
    }
    unsigned tableLimit = maxWidth < 0 ? 0 : 1u << maxWidth;
    std::vector<unsigned> prefix(8192, 0), suffix(8192, 0);
    for (unsigned x = 0; x < 256; ++x) suffix[x] = x;
    int width = 9;
    unsigned widthLimit = 511, nextFree = 257;
    int code = readCode(9);
    if (code < 0) return result;
    unsigned previous = static_cast<unsigned>(code), firstByte = previous & 0xFF;
    emit(static_cast<uint8_t>(firstByte));
    code = readCode(width);
    bool more = code >= 0;
    while (more) {
        if (code == 256) {
            nextFree = 256;
            bitsAvailable = 0;
            width = 9;
            widthLimit = 511;
            code = readCode(9);
            if (code < 0) break;
        }
        unsigned incoming = static_cast<unsigned>(code), walk = incoming;
        bool repeatsFirst = walk >= nextFree;
        if (repeatsFirst) {
            walk = previous;
            if (walk >= nextFree) {
                walk = 0;
                more = false;
            }
        }
        Bytes string;
        for (; walk >= 256; walk = prefix[walk]) {
            if (walk >= nextFree || string.size() >= 8191) return result;
            string.push_back(static_cast<uint8_t>(suffix[walk]));
        }
        string.push_back(static_cast<uint8_t>(walk));
        for (size_t i = string.size(); i-- > 0;) emit(string[i]);
        if (repeatsFirst) emit(static_cast<uint8_t>(firstByte));
        firstByte = walk;
        if (nextFree < tableLimit) {
            prefix[nextFree] = previous;
            suffix[nextFree] = firstByte;
            if (++nextFree > widthLimit) {
                bitsAvailable = 0;
                ++width;
                widthLimit = width == maxWidth ? tableLimit : (1u << width) - 1;
            }
        }
        previous = incoming;
        code = readCode(width);
        if (code < 0) more = false;
    }
    return result;
}

struct Decoded : selfext::test::InProcessDecoded {
    std::string console;
};

class LzwDecode : public ::testing::Test {
protected:
    // Decodes `file` (the member's bytes and whatever follows them) as a
    // member of `compressedSize` bytes, with buffers of the given sizes.
    Decoded decodeFile(const Bytes& file, uint32_t compressedSize, bool isMethod9,
                       uint16_t outputSize = largestBufferSize, uint16_t inputSize = largestBufferSize) {
        std::string console;
        auto decode = [&] {
            flushConsole();
            testing::internal::CaptureStdout();
            uint16_t crc = decodeLzw(compressedSize, isMethod9);
            flushConsole();
            console = testing::internal::GetCapturedStdout();
            return crc;
        };
        Decoded result;
        static_cast<selfext::test::InProcessDecoded&>(result) =
            selfext::test::decodeInProcess(dir_, file, decode, inputSize, outputSize);
        result.console = console;
        return result;
    }

    Decoded decode(const Bytes& member, bool isMethod9, uint16_t outputSize = largestBufferSize,
                   uint16_t inputSize = largestBufferSize) {
        return decodeFile(member, static_cast<uint32_t>(member.size()), isMethod9, outputSize, inputSize);
    }

    // The CRC that the decoder gives must be that of what it wrote.
    static void expectOutput(const Decoded& decoded, const Bytes& expected) {
        EXPECT_EQ(decoded.output, expected);
        EXPECT_EQ(decoded.crc, selfext::crc16(decoded.output));
    }

    TempDir dir_;
};

const std::string emptyBar = ".....\b\b\b\b\b";

TEST_F(LzwDecode, EmptyMemberEmitsNothingForBothMethods) {
    Decoded method9 = decode({}, true);
    expectOutput(method9, {});
    EXPECT_EQ(method9.crc, 0);
    EXPECT_EQ(method9.console, emptyBar);

    // Method 8 without even its leading byte: the width reads as -1, the
    // count is lowered all the same, and no code is found.
    Decoded method8 = decode({}, false);
    expectOutput(method8, {});
    EXPECT_EQ(method8.crc, 0);
    EXPECT_EQ(method8.remaining, -1);
    EXPECT_EQ(method8.console, emptyBar);
}

TEST_F(LzwDecode, SizeOfTwoToTheThirtyFirstOrMoreFindsNoData) {
    Bytes stream = packGroups({{9, {'a', 'b'}}});
    for (bool isMethod9 : {true, false}) {
        Bytes file = isMethod9 ? stream : withLeadingByte(12, stream);
        Decoded decoded = decodeFile(file, 0x80000000u, isMethod9);
        EXPECT_TRUE(decoded.output.empty()) << "method 9: " << isMethod9;
        EXPECT_EQ(decoded.crc, 0);
    }
}

TEST_F(LzwDecode, LeadingByteAboveThirteenIsRefusedWithItsValue) {
    struct Case {
        uint8_t leadingByte;
        std::string message;
    };
    const Bytes stream = packGroups({{9, {'o', 'k'}}});
    for (const Case& c : std::vector<Case>{{14, "packed with too many bits (14)"},
                                           {255, "packed with too many bits (255)"}}) {
        Bytes member = withLeadingByte(c.leadingByte, stream);
        Decoded decoded = decode(member, false);
        expectOutput(decoded, {});
        EXPECT_EQ(decoded.crc, 0);
        EXPECT_EQ(decoded.console, c.message);  // no meter, no dots
        EXPECT_EQ(decoded.remaining, static_cast<int32_t>(member.size()) - 1);  // nothing read behind it
    }
    Decoded accepted = decode(withLeadingByte(13, stream), false);
    expectOutput(accepted, textOf("ok"));
    EXPECT_EQ(accepted.console, emptyBar);
}

TEST_F(LzwDecode, CodesDefinedByTheirOwnUse) {
    struct Case {
        std::vector<int> codes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{'a', 257}, "aaa"},                // 257 = a + a
        {{'a', 'b', 258}, "abbb"},          // 258 = b + b, one past the last assigned
        {{'a', 'b', 258, 258}, "abbbbb"},   // and then a defined entry
        {{'x', 'y', 257, 259}, "xyxyxyx"},  // 259 = xy + x
    };
    for (const Case& c : cases) {
        for (bool isMethod9 : {true, false}) {
            Bytes stream = packGroups({{9, c.codes}});
            Decoded decoded = decode(isMethod9 ? stream : withLeadingByte(12, stream), isMethod9);
            expectOutput(decoded, textOf(c.expected));
        }
    }
}

TEST_F(LzwDecode, FirstCodeOfByteCodeSizeOrMoreGivesItsLowBits) {
    for (int first : {0x141, 256, 511}) {
        Decoded decoded = decode(packGroups({{9, {first, 'B'}}}), true);
        expectOutput(decoded, Bytes{static_cast<uint8_t>(first), 'B'});
    }
}

TEST_F(LzwDecode, ClearCodeSkipsTheRestOfItsGroupAndRestartsTheTable) {
    // The codes behind the clear in its group ('j', 'k') are skipped; the
    // code after the clear assigns slot 256, the next one slot 257.
    Bytes stream = packGroups({{9, {'a', 'b', 256, 'j', 'k'}}, {9, {'c', 257, 'd', 258}}});
    Decoded decoded = decode(stream, true);
    // After the clear, 257 is defined by its own use (c c), and 'd' assigns
    // 258 = cc d, which the last code then reads.
    expectOutput(decoded, textOf("ab" "c" "cc" "d" "ccd"));
}

TEST_F(LzwDecode, SlotOfTheClearCodeIsFollowedWhereAssigned) {
    // A second 256 right after a clear is a code, not a clear: it reads as
    // b b and assigns slot 256 = b b, which the entry 257 = (256, c) then
    // reaches in its chain.
    Bytes stream = packGroups({{9, {'a', 'b', 256}}, {9, {256, 'c', 257, 258}}});
    Decoded decoded = decode(stream, true);
    expectOutput(decoded, textOf("ab" "bb" "c" "bbc" "cb"));
}

TEST_F(LzwDecode, ClearCodeAsTheLastCodeEndsTheMember) {
    for (bool isMethod9 : {true, false}) {
        Bytes stream = packGroups({{9, {'a', 'b', 256}}});
        Decoded decoded = decode(isMethod9 ? stream : withLeadingByte(11, stream), isMethod9);
        expectOutput(decoded, textOf("ab"));
        EXPECT_EQ(decoded.remaining, 0);
    }
}

TEST_F(LzwDecode, FinalChunkOfThreeBytesYieldsTwoCodes) {
    // 24 bits hold two 9-bit codes; the six bits left over are all ones and
    // must not make a third code.
    Bytes stream = packGroups({{9, {'x', 'y'}}}, 3);
    stream[2] = static_cast<uint8_t>(stream[2] | 0xFC);
    Decoded decoded = decode(stream, true);
    expectOutput(decoded, textOf("xy"));
}

TEST_F(LzwDecode, FinalChunkOfOneByteTakesItsHighBitFromTheEarlierChunk) {
    // The second group starts with 257, so bit 0 of its second byte is 1;
    // the closing single byte 2 then reads as code 256 + 2 = slot 258 (b c).
    // With bytes after the member the groups are cut where they stand in
    // the input buffer, and the bit must still come from the group, not
    // from the zero byte that follows the member in the file.
    std::vector<int> first = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    std::vector<int> second = {257, 'i', 'j', 'k', 'l', 'm', 'n', 'o'};
    Bytes stream = packGroups({{9, first}, {9, second}});
    stream.push_back(2);
    for (size_t trailing : {0, 4, 40}) {
        SCOPED_TRACE(trailing);
        Bytes file = stream;
        file.resize(stream.size() + trailing, 0);
        std::fill(std::begin(decodeState.chunk), std::end(decodeState.chunk), 0);
        Decoded decoded = decodeFile(file, static_cast<uint32_t>(stream.size()), true);
        expectOutput(decoded, textOf("abcdefgh" "ab" "ijklmno" "bc"));
        EXPECT_EQ(decoded.remaining, 0);
    }
}

TEST_F(LzwDecode, UndefinedCodeAfterAnUndefinedCodeIsTheLastStep) {
    // 300 reads as a + a; 400 finds the previous code (300) undefined too:
    // a 0 byte, then the former first byte, and the codes behind are unread.
    Bytes stream = packGroups({{9, {'a', 300, 400, 'z', 'y'}}});
    Decoded decoded = decode(stream, true);
    expectOutput(decoded, Bytes{'a', 'a', 'a', 0, 'a'});
}

// At least `size` bytes in stretches of 1 to `longest`, each of one of the
// first `kinds` of: a run, a repeated phrase with the run marker in it,
// noise, and noise of four byte values; for long and short strings.
Bytes mixedData(std::mt19937& random, size_t size, int kinds, size_t longest) {
    Bytes data;
    while (data.size() < size) {
        int kind = static_cast<int>(random() % static_cast<unsigned>(kinds));
        size_t length = 1 + random() % longest;
        uint8_t byte = static_cast<uint8_t>(random());
        for (size_t i = 0; i < length; ++i)
            data.push_back(kind == 0   ? byte
                           : kind == 1 ? static_cast<uint8_t>("abracadabra\x90"[i % 12])
                           : kind == 2 ? static_cast<uint8_t>(random())
                                       : static_cast<uint8_t>(random() & 3));
    }
    return data;
}

// Literal bytes that never hold the run marker, so that method 8 gives them
// back unchanged.
std::vector<int> literals(size_t count) {
    std::vector<int> codes;
    for (size_t i = 0; i < count; ++i) {
        int byte = static_cast<int>((i * 37 + i / 251) & 0xFF);
        codes.push_back(byte == 0x90 ? 0x91 : byte);
    }
    return codes;
}

TEST_F(LzwDecode, WidthsGrowToTheMaximumAndStayThere) {
    for (int maxWidth : {10, 11, 12, 13}) {
        for (bool isMethod9 : {true, false}) {
            if (isMethod9 && maxWidth != 13) continue;
            unsigned tableLimit = 1u << maxWidth;
            // Fill every slot, then go on at the widest codes: references to
            // the highest slot and the first, and more literals.
            size_t fill = tableLimit - 257 + 1;
            std::vector<int> codes = literals(fill + 20);
            codes.push_back(static_cast<int>(tableLimit - 1));
            codes.push_back(257);
            Bytes stream = packGroups(groupsFromStart(codes, maxWidth));
            Decoded decoded = decode(isMethod9 ? stream : withLeadingByte(static_cast<uint8_t>(maxWidth), stream),
                                     isMethod9);
            Bytes expected;
            for (size_t i = 0; i < fill + 20; ++i) expected.push_back(static_cast<uint8_t>(codes[i]));
            // Slot s holds literal s - 257 followed by literal s - 256.
            size_t high = tableLimit - 1 - 257;
            expected.push_back(static_cast<uint8_t>(codes[high]));
            expected.push_back(static_cast<uint8_t>(codes[high + 1]));
            expected.push_back(static_cast<uint8_t>(codes[0]));
            expected.push_back(static_cast<uint8_t>(codes[1]));
            expectOutput(decoded, expected);
        }
    }
}

TEST_F(LzwDecode, FinalChunkTakesOnlyCodesThatEndInsideIt) {
    // At 11 bits a final chunk of 4 bytes holds two codes; a third would
    // start at bit 22 and need bit 32. At 13 bits, 8 bytes hold four codes.
    struct Case {
        int width;
        size_t lastBytes;
    };
    for (Case c : std::vector<Case>{{11, 4}, {13, 8}}) {
        size_t before = c.width == 11 ? 768 : 3840;  // codes until the width is reached
        std::vector<int> codes = literals(before);
        std::vector<Group> groups = groupsFromStart(codes, 13);
        ASSERT_EQ(groups.back().width, c.width - 1);
        size_t fits = c.lastBytes * 8 / static_cast<size_t>(c.width);
        std::vector<int> last = literals(fits + 5);
        last.erase(last.begin(), last.begin() + 5);
        groups.push_back({c.width, last});
        Bytes stream = packGroups(groups, c.lastBytes);
        stream.back() = static_cast<uint8_t>(stream.back() | 0xFF << ((fits * c.width) % 8));  // spare bits all ones
        Decoded decoded = decode(stream, true);
        Bytes expected;
        for (int code : codes) expected.push_back(static_cast<uint8_t>(code));
        for (int code : last) expected.push_back(static_cast<uint8_t>(code));
        expectOutput(decoded, expected);
    }
}

TEST_F(LzwDecode, MaxWidthNineStillWidensToTenAndAssignsNoMoreSlots) {
    // 256 codes at 9 bits assign slots 257 to 511; the width grows to 10,
    // slot 512 is never assigned, so code 512 reads as the previous string
    // followed by its own first byte.
    std::vector<int> codes = literals(256);
    std::vector<Group> groups = groupsFromStart(codes, 9);
    groups.push_back({10, {511, 512, 'z', 512}});
    Decoded decoded = decode(withLeadingByte(9, packGroups(groups)), false);
    Bytes expected;
    for (int code : codes) expected.push_back(static_cast<uint8_t>(code));
    Bytes s511 = {static_cast<uint8_t>(codes[254]), static_cast<uint8_t>(codes[255])};
    expected.insert(expected.end(), s511.begin(), s511.end());
    expected.insert(expected.end(), s511.begin(), s511.end());
    expected.push_back(s511[0]);
    expected.push_back('z');
    expected.push_back('z');
    expected.push_back('z');
    expectOutput(decoded, expected);
}

TEST_F(LzwDecode, MaxWidthEightOrLessAssignsNoSlotAndKeepsNineBits) {
    for (uint8_t maxWidth : {8, 0}) {
        std::vector<int> codes = literals(300);
        codes.push_back(257);  // never assigned: the previous byte twice
        Bytes stream;
        std::vector<Group> groups;
        for (size_t i = 0; i < codes.size(); i += 8)
            groups.push_back({9, std::vector<int>(codes.begin() + i, codes.begin() + std::min(i + 8, codes.size()))});
        Decoded decoded = decode(withLeadingByte(maxWidth, packGroups(groups)), false);
        Bytes expected;
        for (size_t i = 0; i < 300; ++i) expected.push_back(static_cast<uint8_t>(codes[i]));
        expected.push_back(expected.back());
        expected.push_back(expected.back());
        expectOutput(decoded, expected);
    }
}

TEST_F(LzwDecode, MethodEightExpandsRunsAcrossCodes) {
    // 'q', marker, count 5 in three codes; a literal marker as 0x90 0x00.
    Bytes stream = packGroups({{9, {'q', 0x90, 5, 'r', 0x90, 0, 's'}}});
    Decoded decoded = decode(withLeadingByte(12, stream), false);
    expectOutput(decoded, textOf("qqqqqr\x90s"));
}

TEST_F(LzwDecode, DamagedChainsEndTheMemberInsideTheTables) {
    struct Case {
        std::string name;
        std::vector<Group> groups;
        std::string before;  // what is decoded before the chain that fails
    };
    const std::vector<Case> cases = {
        // 400 is accepted as a + a and becomes the prefix of slot 258, which
        // was never assigned.
        {"unassigned slot", {{9, {'a', 400, 'b', 258}}}, "aaab"},
        // 258 is accepted undefined and then assigned as 258 + b: a loop.
        {"loop", {{9, {'a', 258, 'b', 258}}}, "aaab"},
        // After a clear, slot 259 still holds c d from before; the chain of
        // 258 runs into it.
        {"stale slot", {{9, {'a', 'b', 'c', 'd', 256}}, {9, {'x', 259, 'y', 258}}}, "abcdxxxy"},
    };
    for (const Case& c : cases) {
        for (uint16_t outputSize : {largestBufferSize, uint16_t{3}}) {
            Bytes stream = packGroups(c.groups);
            stream.insert(stream.end(), {0xEE, 0xEE});  // bytes of the next member
            Decoded decoded = decodeFile(stream, static_cast<uint32_t>(stream.size() - 2), true, outputSize);
            std::string output(decoded.output.begin(), decoded.output.end());
            EXPECT_EQ(output.substr(0, c.before.size()), c.before) << c.name;
            EXPECT_LE(output.size(), c.before.size() + 3) << c.name;
            EXPECT_EQ(decoded.crc, selfext::crc16(decoded.output)) << c.name;
            EXPECT_GE(decoded.remaining, 0) << c.name;
        }
    }
}

TEST_F(LzwDecode, RandomStreamsNeverRunOutsideTheMember) {
    std::mt19937 random(89);
    for (int round = 0; round < 300; ++round) {
        Bytes stream(1 + random() % 3000);
        for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
        bool isMethod9 = round % 2 == 0;
        if (!isMethod9) stream[0] = static_cast<uint8_t>(9 + random() % 5);
        Bytes file = stream;
        file.insert(file.end(), 16, 0x55);
        uint16_t outputSize = round % 3 == 0 ? 7 : largestBufferSize;
        Decoded decoded = decodeFile(file, static_cast<uint32_t>(stream.size()), isMethod9, outputSize);
        EXPECT_EQ(decoded.crc, selfext::crc16(decoded.output)) << "round " << round;
        EXPECT_GE(decoded.remaining, 0) << "round " << round;
    }
}

TEST_F(LzwDecode, EveryStreamDecodesAsThePlainRulesSay) {
    // Intact, damaged and cut-short streams, long enough for the history
    // window to slide several times, and random bytes: whatever the decoder
    // copies from its history must be what the prefix chains give, byte for
    // byte, also where damaged data tangles them.
    std::mt19937 random(16);
    Bytes data = mixedData(random, 400000, 4, 400);
    // Streams made by hand where the clear code's slot is reached: as the
    // member's first code, and as a code right after a clear, each then
    // walked through by a code defined by its own use.
    const std::vector<Bytes> crafted = {
        packGroups({{9, {256, 257, 'x'}}}),
        packGroups({{9, {0x141, 256, 258, 'y'}}}),
        packGroups({{9, {'a', 'b', 256}}, {9, {256, 257, 258, 'c'}}}),
        packGroups({{9, {'a', 300, 256}}, {9, {256, 257, 'd', 258}}}),
        packGroups({{9, {'a', 'b', 'c', 257, 256}}, {9, {'e', 256, 257, 259}}}),
    };
    for (int round = 0; round < 160 + static_cast<int>(crafted.size()); ++round) {
        SCOPED_TRACE(round);
        bool isMethod9 = round % 2 == 0;
        Bytes stream;
        int kind = round / 2 % 4;
        if (round >= 160) {
            isMethod9 = true;
            stream = crafted[static_cast<size_t>(round - 160)];
        } else if (kind == 0) {
            stream.resize(1 + random() % 6000);
            for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
            if (!isMethod9) stream[0] = static_cast<uint8_t>(9 + random() % 5);
        } else {
            size_t from = random() % 100000, length = kind == 1 ? 1 + random() % 5000 : 150000 + random() % 150000;
            Bytes part(data.begin() + from, data.begin() + from + length);
            stream = isMethod9 ? selfext::packMethod9(part) : selfext::packMethod8(part, 9 + random() % 5);
            for (int flip = kind == 3 ? 1 + random() % 6 : 0; flip > 0; --flip)
                stream[random() % stream.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            if (kind == 3 && random() % 2) stream.resize(1 + random() % stream.size());
        }
        Bytes file = stream;
        file.insert(file.end(), 16, 0x55);
        std::fill(std::begin(decodeState.chunk), std::end(decodeState.chunk), 0);
        decodeState.lastByte = 'L';
        Reference expected = decodeByTheRules(file, static_cast<uint32_t>(stream.size()), isMethod9, 'L');
        uint16_t outputSize = round % 3 == 0 ? 7 : largestBufferSize;
        Decoded decoded = decodeFile(file, static_cast<uint32_t>(stream.size()), isMethod9, outputSize);
        ASSERT_EQ(decoded.output.size(), expected.output.size());
        EXPECT_TRUE(decoded.output == expected.output);
        EXPECT_EQ(decoded.crc, selfext::crc16(expected.output));
        EXPECT_EQ(decoded.remaining, expected.remaining);
    }
}

TEST_F(LzwDecode, EncodedDataComesBackThroughEveryBufferSize) {
    std::mt19937 random(8);
    Bytes data = mixedData(random, 150000, 3, 300);
    struct Sizes {
        uint16_t output, input;
    };
    for (Sizes sizes : std::vector<Sizes>{{largestBufferSize, largestBufferSize}, {1, 1}, {7, 13}, {8, 100}, {9, 4096}, {300, 9}}) {
        Decoded method9 = decode(selfext::packMethod9(data), true, sizes.output, sizes.input);
        expectOutput(method9, data);
        for (int maxWidth : {9, 13}) {
            Decoded method8 = decode(selfext::packMethod8(data, maxWidth), false, sizes.output, sizes.input);
            expectOutput(method8, data);
        }
    }
}

TEST_F(LzwDecode, MeterTicksAfterEveryCodeUpToTheLastRead) {
    std::mt19937 random(3);
    Bytes data(30000);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    Decoded decoded = decode(selfext::packMethod9(data), true);
    expectOutput(decoded, data);
    std::string ticks;
    for (int cell = 0; cell < 5; ++cell) ticks += "\xE2\x96\x8C\b\xE2\x96\x88";
    EXPECT_EQ(decoded.console, emptyBar + ticks + "\b\b\b\b\b");
}

}  // namespace
