// The tight encoders of methods 8, 9 and 10 through the real program: every
// member they pack comes out whole, none is larger than the default
// encoder's, and on text they are smaller. Also the encoders' tables kept
// from member to member, and the pool that packs side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/lzw_encoder.h"
#include "tools/pack/run_length_encoder.h"
#include "tools/pack/task_pool.h"

using namespace selfext;
using namespace selfext::test;
using Bytes = std::vector<uint8_t>;

namespace {

// Long runs and run-length markers among short stretches.
Bytes runs() {
    std::mt19937 random(5);
    Bytes bytes;
    for (int run = 0; run < 400; ++run) {
        bytes.insert(bytes.end(), 1 + random() % 700, static_cast<uint8_t>(random() % 3 == 0 ? 0x90 : random() % 5));
        for (int i = 0; i < 5; ++i) bytes.push_back(static_cast<uint8_t>("ab\x90" "cd"[i]));
    }
    return bytes;
}

Bytes joined(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct TightSample {
    std::string name;
    Bytes data;
    bool text;  // the tight encoders must come out smaller on it
};

std::vector<TightSample> samples() {
    return {{"TEXT", textLike(400000, 1), true},
            // Changes of content, where clears pay.
            {"SHIFT", joined({textLike(150000, 2), randomBytes(30000, 3), binaryLike(150000, 4), textLike(100000, 2)}),
             true},
            {"NOISE", randomBytes(100000, 6), false},
            {"RUNS", runs(), false},
            {"SMALL", textLike(300, 7), false},
            {"ONE", {'x'}, false},
            {"TWO", {'a', 'b'}, false}};
}

std::vector<uint8_t> tightPacking(uint8_t method, const Bytes& data, int maxWidth) {
    if (method == 10) return packMethod10Tight(data.data(), data.size());
    return method == 9 ? packMethod9Tight(data) : packMethod8Tight(data, maxWidth);
}

std::vector<uint8_t> defaultPacking(uint8_t method, const Bytes& data, int maxWidth) {
    if (method == 10) return packMethod10(data);
    return method == 9 ? packMethod9(data) : packMethod8(data, maxWidth);
}

// A method-8 member: the byte maxWidth, then the code stream.
Bytes withWidth(int maxWidth, const Bytes& stream) {
    Bytes member(stream.size() + 1);
    member[0] = static_cast<uint8_t>(maxWidth);
    std::copy(stream.begin(), stream.end(), member.begin() + 1);
    return member;
}

struct MethodCase {
    uint8_t method;
    int maxWidth;  // of method 8
};
const MethodCase methods[] = {{10, 0}, {9, 0}, {8, 12}, {8, 13}, {8, 9}};

TEST(TightPacking, ProgramExtractsEveryMemberAndNoneIsLarger) {
    for (unsigned threads : {1u, 4u}) {
        setPackingThreads(threads);  // the pool only grows: one thread first
        std::vector<ArchiveMember> members;
        std::vector<Bytes> contents;
        for (const TightSample& sample : samples()) {
            for (const MethodCase& m : methods) {
                Bytes tight = tightPacking(m.method, sample.data, m.maxWidth);
                Bytes plain = defaultPacking(m.method, sample.data, m.maxWidth);
                std::string label = sample.name + " method " + std::to_string(m.method) + "/" + std::to_string(m.maxWidth);
                EXPECT_LE(tight.size(), plain.size()) << label;
                if (sample.text && m.maxWidth != 9) {
                    EXPECT_LT(tight.size(), plain.size()) << label;
                }
                std::string name = sample.name + "." + std::to_string(members.size());
                members.push_back(packedMember(name, m.method, sample.data, tight));
                contents.push_back(sample.data);
            }
        }
        TempDir dir;
        RunResult result = runArchive(dir.path(), writeArchive(members));
        for (size_t i = 0; i < members.size(); ++i) {
            const size_t line = result.output.find("Extracting " + members[i].name + " - ");
            const size_t end = result.output.find(consoleLineEnd, line);
            ASSERT_NE(end, std::string::npos) << members[i].name << " in\n" << result.output;
            EXPECT_EQ(result.output.substr(end - finishedText.size(), finishedText.size()), finishedText) << members[i].name;
            EXPECT_EQ(readFileBytes(dir.file(members[i].name)), contents[i]) << members[i].name;
        }
    }
}

// Many small inputs of mixed content, their sizes around the block edges
// of the clear search (8 KB) and of every stage, so that phrases, lookahead
// walks and segments end at the input's end in every way.
TEST(TightPacking, InputsOfEveryShapeExtract) {
    std::mt19937 random(21);
    std::vector<ArchiveMember> members;
    std::vector<Bytes> contents;
    const size_t sizes[] = {2, 3, 4095, 4096, 4097, 8191, 8192, 8193, 12289, 16384, 16385, 20000, 24577};
    for (size_t i = 0; i < 3 * (sizeof sizes / sizeof sizes[0]); ++i) {
        const size_t size = sizes[i % (sizeof sizes / sizeof sizes[0])];
        Bytes data;
        while (data.size() < size) {
            const Bytes piece = random() % 3 == 0 ? randomBytes(1 + random() % 300, random())
                                : random() % 2 ? textLike(1 + random() % 2000, random())
                                               : Bytes(1 + random() % 400, static_cast<uint8_t>(random() % 2 ? 0x90 : 'z'));
            data.insert(data.end(), piece.begin(), piece.end());
        }
        data.resize(size);
        const MethodCase& m = methods[i % (sizeof methods / sizeof methods[0])];
        // The tight LZW streams as they are, not only where they beat the
        // greedy ones.
        Bytes packed = m.method == 10 ? tightPacking(m.method, data, m.maxWidth)
                       : m.method == 9 ? encodeLzwTight(data, 13)
                                       : withWidth(m.maxWidth, encodeLzwTight(encodeRuns(data), m.maxWidth));
        members.push_back(packedMember("S" + std::to_string(i) + ".M" + std::to_string(m.method), m.method, data, packed));
        contents.push_back(data);
    }
    TempDir dir;
    RunResult result = runArchive(dir.path(), writeArchive(members));
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(readFileBytes(dir.file(members[i].name)), contents[i]) << members[i].name << "\n" << result.output;
}

// Repeats and near-repeats, where a phrase's next walk grows by the very
// string just added (as in "abababa") and where the full table's strings
// end in long chains of suffixes; packed past the point where the table
// fills, at the smallest width and the largest.
TEST(TightPacking, RepeatedDataExtracts) {
    struct Repeat {
        std::string name;
        Bytes data;
    };
    std::vector<Repeat> repeats;
    for (size_t period : {1, 2, 3, 5, 8, 37}) {
        Bytes unit = textLike(period, static_cast<unsigned>(period));
        Bytes data;
        while (data.size() < 150000) data.insert(data.end(), unit.begin(), unit.end());
        repeats.push_back({"P" + std::to_string(period), data});
        // Every 997th byte changed: the runs break where no string matches.
        for (size_t i = 0; i < data.size(); i += 997) data[i] = static_cast<uint8_t>(data[i] ^ 0x20);
        repeats.push_back({"Q" + std::to_string(period), data});
    }
    std::vector<ArchiveMember> members;
    std::vector<Bytes> contents;
    for (const Repeat& r : repeats) {
        members.push_back(packedMember(r.name + ".M9", 9, r.data, encodeLzwTight(r.data, 13)));
        members.push_back(packedMember(r.name + ".M8", 8, r.data, withWidth(9, encodeLzwTight(encodeRuns(r.data), 9))));
        contents.insert(contents.end(), 2, r.data);
    }
    TempDir dir;
    RunResult result = runArchive(dir.path(), writeArchive(members));
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(readFileBytes(dir.file(members[i].name)), contents[i]) << members[i].name << "\n" << result.output;
}

// The tight packings keep the greedy stream only where its counted size
// is the smaller, so the count must be the written stream's size: at every
// width, through clears, width changes and the padding they owe.
TEST(TightPacking, GreedyStreamSizeIsCountedExactly) {
    std::vector<Bytes> inputs;
    for (const TightSample& sample : samples()) {
        inputs.push_back(sample.data);
        inputs.push_back(encodeRuns(sample.data));
    }
    inputs.push_back(joined({randomBytes(60000, 40), textLike(90000, 41), Bytes(20000, 'q'), randomBytes(70000, 42)}));
    inputs.push_back({});
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int width = 9; width <= 13; ++width)
            EXPECT_EQ(encodedLzwSize(inputs[i], width), encodeLzw(inputs[i], width).size())
                << "input " << i << " at " << width << " bits";
}

// The tight packings count the greedy stream only up to the tight stream's
// size: the bounded count gives the exact size, or gives up exactly where
// the stream would be larger than its limit.
TEST(TightPacking, BoundedGreedyCountGivesUpOnlyPastItsLimit) {
    const std::vector<Bytes> inputs = {joined({textLike(90000, 43), randomBytes(40000, 44), Bytes(9000, 'r')}),
                                       randomBytes(20000, 45), {'q'}};
    for (const Bytes& input : inputs) {
        for (int width : {9, 12, 13}) {
            const size_t size = encodedLzwSize(input, width);
            for (size_t limit : {SIZE_MAX, size, size - 1, size / 2, size_t{0}}) {
                const std::atomic<size_t> bound{limit};
                EXPECT_EQ(encodedLzwSizeBelow(input, width, bound), size > limit ? SIZE_MAX : size)
                    << input.size() << " bytes at " << width << " bits, limit " << limit;
            }
        }
    }
}

// The tight method-10 packing holds its output against the greedy encoder
// run on the coded bytes the default packing packs: that must give the
// default packing's bytes exactly, runs across the blocks' ends included.
TEST(TightPacking, GreedyOverTheCodedBytesIsTheDefaultPacking) {
    Bytes data = joined({textLike(20000, 30), Bytes(40000, 'a'), randomBytes(5000, 31), Bytes(30000, 0x90),
                         textLike(50000, 32)});
    EXPECT_EQ(encodeAdaptiveLzw(encodeRunsAsPacked(data.data(), data.size())), packMethod10(data));
}

// The greedy encoder that the tight packing holds its output against gives
// up exactly when its stream reaches the bit limit, and only then: a result
// it would have given is the whole of encodeAdaptiveLzw's, and one it gave
// up on would have been larger than limit / 8 bytes.
TEST(TightPacking, BoundedGreedyGivesUpOnlyPastItsLimit) {
    const std::vector<Bytes> inputs = {joined({textLike(30000, 40), Bytes(5000, 0x90), randomBytes(3000, 41)}),
                                       randomBytes(20000, 42), {'q'}};
    for (const Bytes& input : inputs) {
        const Bytes coded = encodeRunsAsPacked(input.data(), input.size());
        AdaptiveLzwStats stats;
        const Bytes whole = encodeAdaptiveLzw(coded, &stats);
        struct LimitCase {
            uint64_t limit;
            bool givesUp;
        };
        const LimitCase cases[] = {{UINT64_MAX, false},
                                   {8 * static_cast<uint64_t>(whole.size()), false},
                                   {stats.endCodeBit + 1, false},
                                   {stats.endCodeBit, true},
                                   {stats.endCodeBit / 2, true},
                                   {0, true}};
        for (const LimitCase& c : cases) {
            const std::atomic<uint64_t> limit{c.limit};
            const Bytes bounded = encodeAdaptiveLzwBelow(coded, limit);
            EXPECT_EQ(bounded, c.givesUp ? Bytes{} : whole) << input.size() << " bytes, limit " << c.limit;
            if (c.givesUp) {
                EXPECT_GT(8 * whole.size(), c.limit) << input.size() << " bytes, limit " << c.limit;
            }
        }
    }
}

// The same on any number of threads: the clear search and `best` split
// their work, and what they choose must not depend on how it was spread.
TEST(TightPacking, OutputIsTheSameOnAnyThreads) {
    const TightSample sample = samples()[1];
    setPackingThreads(1);
    Bytes method9 = packMethod9Tight(sample.data), method8 = packMethod8Tight(sample.data, 13);
    Bytes method10 = packMethod10Tight(sample.data.data(), sample.data.size());
    setPackingThreads(6);
    EXPECT_EQ(packMethod9Tight(sample.data), method9);
    EXPECT_EQ(packMethod8Tight(sample.data, 13), method8);
    EXPECT_EQ(packMethod10Tight(sample.data.data(), sample.data.size()), method10);
}

// The tables each thread keeps between members are reset to the state of
// fresh ones: packing after other data gives what a fresh thread gives.
TEST(PackingTables, ReusedTablesPackAsFreshOnes) {
    using Packing = std::function<Bytes(const Bytes&)>;
    const std::vector<std::pair<std::string, Packing>> packings = {
        {"method 10", [](const Bytes& d) { return packMethod10(d); }},
        {"tight method 10", [](const Bytes& d) { return packMethod10Tight(d.data(), d.size()); }},
        {"method 9", [](const Bytes& d) { return packMethod9(d); }},
        {"tight method 9", [](const Bytes& d) { return packMethod9Tight(d); }},
        {"method 8", [](const Bytes& d) { return packMethod8(d); }},
        {"tight method 8", [](const Bytes& d) { return packMethod8Tight(d); }}};
    const Bytes before = joined({textLike(200000, 9), randomBytes(50000, 10)});
    const Bytes after = joined({textLike(20000, 11), runs()});
    for (const auto& [name, pack] : packings) {
        Bytes fresh;
        std::thread([&] { fresh = pack(after); }).join();
        pack(before);
        EXPECT_EQ(pack(after), fresh) << name;
        pack(textLike(500, 12));  // a table that never filled
        EXPECT_EQ(pack(after), fresh) << name;
    }
}

// Tasks that hand out tasks of their own finish on a pool of any size, and
// a task's exception reaches the one who waits for it, after every other
// task is done.
TEST(PackingPool, NestedTasksFinishAndExceptionsReachTheCaller) {
    setPackingThreads(3);
    std::vector<int> sums(8, 0);
    std::vector<std::function<void()>> outer;
    for (int i = 0; i < 8; ++i) {
        outer.push_back([&sums, i] {
            std::vector<int> parts(5, 0);
            std::vector<std::function<void()>> inner;
            for (int j = 0; j < 5; ++j) inner.push_back([&parts, i, j] { parts[j] = i * 10 + j; });
            runSideBySide(inner);
            for (int part : parts) sums[i] += part;
        });
    }
    runSideBySide(outer);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sums[i], i * 50 + 10);

    std::vector<int> done(6, 0);
    std::vector<std::function<void()>> failing;
    for (int i = 0; i < 6; ++i)
        failing.push_back([&done, i] {
            if (i == 2) throw std::runtime_error("task failed");
            done[i] = 1;
        });
    EXPECT_THROW(runSideBySide(failing), std::runtime_error);
    EXPECT_EQ(done, (std::vector<int>{1, 1, 0, 1, 1, 1}));
}

}  // namespace
