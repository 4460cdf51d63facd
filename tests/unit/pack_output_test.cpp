// The packing tools' file input and output: the output written from many
// pieces, a file read whole into its own memory, and method 10 fed from a
// source that hands its bytes over in pieces of any size. Each must give the
// same bytes as the plain in-memory form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/input_file.h"
#include "tools/pack/output_file.h"
#include "tools/pack/lzw_encoder.h"

using namespace selfext;
using namespace selfext::test;

namespace {

// Bytes with text-like repeats, runs that cross the encoder's 16 KB blocks
// and the run marker, so that block boundaries show in the packed data.
std::vector<uint8_t> sampleBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes;
    uint32_t state = seed;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        uint8_t byte = static_cast<uint8_t>("abc \x90 xyz\n"[(state >> 16) % 11]);
        size_t run = (state >> 8) % 7 == 0 ? (state >> 20) % 600 : 1;
        for (size_t i = 0; i < run && bytes.size() < size; ++i) bytes.push_back(byte);
    }
    return bytes;
}

std::vector<uint8_t> concatenated(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(WritePiecesAtomically, WritesEveryPieceInOrder) {
    struct Case {
        const char* what;
        std::vector<size_t> sizes;
    };
    std::vector<size_t> many(3000, 3);  // more pieces than one writev takes
    many[1500] = 0;
    const Case cases[] = {
        {"one piece", {70000}},
        {"no piece", {}},
        {"empty pieces among others", {0, 5, 0, 0, 17, 0}},
        {"more pieces than one call takes", many},
        {"large and small", {1, 1 << 20, 2, 300000, 0, 1}},
    };
    TempDir dir;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> parts;
        std::vector<ByteRange> pieces;
        for (size_t size : c.sizes) parts.push_back(sampleBytes(size, seed++));
        for (const auto& part : parts) pieces.push_back({part.data(), part.size()});
        std::string path = dir.path() + "/OUT.BIN", error;
        ASSERT_TRUE(writePiecesAtomically(path, pieces, false, error)) << c.what << ": " << error;
        EXPECT_EQ(readFileBytes(path), concatenated(parts)) << c.what;
    }
}

TEST(WritePiecesAtomically, ModeAndFailureLeaveNoTemporaryFile) {
    TempDir dir;
    std::vector<uint8_t> a = bytesOf("program"), b = bytesOf("archive");
    std::string path = dir.path() + "/RUN.EXE", error;
    ASSERT_TRUE(writePiecesAtomically(path, {{a.data(), a.size()}, {b.data(), b.size()}}, true, error)) << error;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(readFileBytes(path), bytesOf("programarchive"));

    std::string missing = dir.path() + "/no-such-directory/OUT.BIN";
    EXPECT_FALSE(writePiecesAtomically(missing, {{a.data(), a.size()}}, false, error));
    EXPECT_NE(error.find("no-such-directory"), std::string::npos) << error;
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.path() != path;
    EXPECT_EQ(entries, 0u);
}

TEST(FileBytes, ReadsWholeFilesOfEverySize) {
    TempDir dir;
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 << 20, 5};
    FileBytes reused;  // read again and again, smaller and larger than before
    for (size_t size : sizes) {
        std::vector<uint8_t> bytes = sampleBytes(size, static_cast<uint32_t>(size) + 7);
        std::string path = dir.path() + "/IN.BIN", error;
        writeFileBytes(path, bytes);
        FileBytes fresh;
        ASSERT_TRUE(fresh.read(path, error)) << error;
        ASSERT_TRUE(reused.read(path, error)) << error;
        for (const FileBytes* read : {&fresh, &reused}) {
            ASSERT_EQ(read->size(), size);
            EXPECT_TRUE(size == 0 || std::equal(bytes.begin(), bytes.end(), read->data())) << size;
        }
    }
}

TEST(FileBytes, RefusesWhatCannotBeRead) {
    TempDir dir;
    FileBytes bytes;
    std::string error;
    EXPECT_FALSE(bytes.read(dir.path() + "/MISSING", error));
    EXPECT_EQ(error.rfind("cannot open " + dir.path() + "/MISSING: ", 0), 0u) << error;
    EXPECT_FALSE(bytes.read(dir.path(), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(PackMethod10FromSource, SameDataHoweverTheSourceHandsItOver) {
    const size_t blockSize = 16384;
    const size_t inputSizes[] = {1, 2, blockSize - 1, blockSize, blockSize + 1, 3 * blockSize + 5, 400000};
    const size_t chunkSizes[] = {1, 7, 4096, blockSize - 1, blockSize + 3, SIZE_MAX};
    for (size_t inputSize : inputSizes) {
        std::vector<uint8_t> data = sampleBytes(inputSize, static_cast<uint32_t>(inputSize));
        std::vector<uint8_t> inMemory = packMethod10(data);
        for (size_t chunk : chunkSizes) {
            size_t given = 0;
            InputSource source = [&](uint8_t* to, size_t room) {
                size_t count = std::min({room, chunk, data.size() - given});
                std::copy_n(data.begin() + static_cast<long>(given), count, to);
                given += count;
                return count;
            };
            // The expected size only reserves space: a wrong one must not matter.
            EXPECT_EQ(packMethod10(source, chunk == 7 ? 0 : inputSize), inMemory)
                << inputSize << " bytes handed over " << chunk << " at a time";
            EXPECT_EQ(given, data.size());
        }
    }
}

// The encoder takes its input in blocks of run-coded bytes and counts a
// phrase's length across them. A short period of distinct bytes (no runs,
// no marker) makes the phrases grow lap by lap, so the longest come at the
// input's end; the cut points put the last of them across the last block
// boundary or just short of it. The counters must be those of the same
// bytes taken as one block.
TEST(PackMethod10Stats, CountedAlikeAcrossBlocks) {
    const size_t blockSize = 16384;
    const size_t patternPeriod = 13;
    const size_t cuts[] = {1, 5, 17, 60, 150, 400, blockSize - 1};
    std::vector<uint8_t> period;
    for (unsigned i = 0; i < patternPeriod; ++i) period.push_back(static_cast<uint8_t>(i * 37 + 11));
    ASSERT_EQ(period.size(), patternPeriod);
    for (size_t cut : cuts) {
        const size_t size = 6 * blockSize + cut;
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i) data[i] = period[i % patternPeriod];
        AdaptiveLzwStats blocked, whole;
        const std::vector<uint8_t> packed = packMethod10(data, &blocked);
        const std::vector<uint8_t> coded = encodeRunsAsPacked(data.data(), data.size());
        ASSERT_EQ(coded, data) << "no byte of the period needs run coding";
        EXPECT_EQ(encodeAdaptiveLzw(coded, &whole), packed) << cut;
        EXPECT_GT(blocked.longestPhrase, 100u) << cut;
        EXPECT_EQ(blocked.longestPhrase, whole.longestPhrase) << cut;
        EXPECT_EQ(blocked.literals, whole.literals) << cut;
        EXPECT_EQ(blocked.phrases, whole.phrases) << cut;
        EXPECT_EQ(blocked.entriesReused, whole.entriesReused) << cut;
        EXPECT_EQ(blocked.endCodeBit, whole.endCodeBit) << cut;
    }
}

// 64-bit FNV-1a: a fingerprint of a packed stream to pin it by.
uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

// The default encoders' output is what archives made so far hold, and
// what the default packing's speed work must keep exactly: the streams of
// a few inputs are pinned by their size and fingerprint.
TEST(DefaultPacking, OutputStaysTheSame) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        size_t size10, size9, size8;
        uint64_t print10, print9, print8;
    };
    const Case cases[] = {
        {"text", test::textLike(300000, 5), 110080, 116132, 125022,
         4222304374669786713ull, 8991901983884862047ull, 2598977713283989644ull},
        {"binary", test::binaryLike(300000, 6), 155859, 185804, 189115,
         7062911572512707601ull, 11245091495920933921ull, 6357102378585110310ull},
        {"runs and markers", sampleBytes(70000, 7), 1873, 2555, 1750,
         2208961253483258545ull, 14973668839211290925ull, 781956893747026382ull},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> packed10 = packMethod10(c.data), packed9 = packMethod9(c.data),
                                   packed8 = packMethod8(c.data);
        EXPECT_EQ(packed10.size(), c.size10) << c.what;
        EXPECT_EQ(fingerprint(packed10), c.print10) << c.what;
        EXPECT_EQ(packed9.size(), c.size9) << c.what;
        EXPECT_EQ(fingerprint(packed9), c.print9) << c.what;
        EXPECT_EQ(packed8.size(), c.size8) << c.what;
        EXPECT_EQ(fingerprint(packed8), c.print8) << c.what;
    }
}

TEST(PackMethod10FromSource, EmptySourceGivesNothing) {
    InputSource empty = [](uint8_t*, size_t) { return size_t(0); };
    EXPECT_TRUE(packMethod10(empty, 100).empty());
}

}  // namespace
