// Methods 8 and 9 against an independent LZW peer, the Unix `compress`
// program (Debian's ncompress), and through the real joined program.
//
// `compress -bN` writes the same code stream as these methods behind a
// 3-byte header (1F 9D, 0x80 | N). So a compress stream with its header cut
// off is a method 9 member (N = 13), and the stream of run-length coded
// data with the header replaced by the byte N is a method 8 member; the
// other way round, our encoder's stream behind that header must come back
// whole through `uncompress`. Tests that need the peer fail when it is
// missing, naming the package, rather than skip: a suite that passes has
// compared against it (`scripts/install-deps test` installs it).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tools/pack/archive.h"
#include "tools/pack/lzw_encoder.h"
#include "tools/pack/run_length_encoder.h"

using namespace selfext;
using namespace selfext::test;
using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t magic0 = 0x1F;
const uint8_t magic1 = 0x9D;
const uint8_t blockMode = 0x80;
const size_t compressHeaderLength = 3;

bool peerAvailable() {
    return std::system("command -v compress >/dev/null 2>&1 && command -v uncompress >/dev/null 2>&1") == 0;
}

#define REQUIRE_PEER()                                                                              \
    do {                                                                                            \
        if (!peerAvailable())                                                                       \
            GTEST_FAIL() << "compress and uncompress not found: install the package ncompress"     \
                            " (scripts/install-deps test does)";                                    \
    } while (0)

// Runs `command` (which reads dir/in and writes dir/out) on `input`.
Bytes throughShell(const TempDir& dir, const std::string& command, const Bytes& input) {
    writeFileBytes(dir.file("in"), input);
    std::string line = "cd '" + dir.path() + "' && " + command + " < in > out";
    int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
    return readFileBytes(dir.file("out"));
}

// compress's stream with its header checked and cut off.
Bytes compressStream(const Bytes& data, int bits) {
    TempDir dir;
    // -f: write the stream even where it is longer than the data (exit status 0).
    Bytes out = throughShell(dir, "compress -f -b" + std::to_string(bits) + " -c", data);
    EXPECT_GE(out.size(), compressHeaderLength);
    if (out.size() < compressHeaderLength) return {};
    EXPECT_EQ(out[0], magic0);
    EXPECT_EQ(out[1], magic1);
    EXPECT_EQ(out[2], blockMode | bits);
    return Bytes(out.begin() + compressHeaderLength, out.end());
}

Bytes uncompressStream(const Bytes& stream, int bits) {
    Bytes file = {magic0, magic1, static_cast<uint8_t>(blockMode | bits)};
    file.insert(file.end(), stream.begin(), stream.end());
    TempDir dir;
    return throughShell(dir, "uncompress -c", file);
}

Bytes withLeadingByte(int maxWidth, const Bytes& stream) {
    Bytes member;
    member.reserve(stream.size() + 1);
    member.push_back(static_cast<uint8_t>(maxWidth));
    member.insert(member.end(), stream.begin(), stream.end());
    return member;
}

// Words, lines and a few long runs, so that both stages have work.
Bytes textBytes(size_t length, unsigned seed) {
    static const char* const words[] = {"extract", "member", "archive", "the", "of", "code", "table",
                                        "width", "clear", "string", "prefix", "suffix", "    ", "\n"};
    std::mt19937 random(seed);
    Bytes text;
    while (text.size() < length) {
        unsigned pick = random() % 16;
        std::string word = pick < 14 ? words[pick] : std::string(20 + random() % 200, pick == 14 ? '=' : '\x90');
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(' ');
    }
    text.resize(length);
    return text;
}

std::vector<Sample> smallSamples() {
    return {{"RANDOM.BIN", randomBytes(200000, 1)}, {"TEXT.TXT", textBytes(300000, 2)}, {"ONE.TXT", {'x'}}};
}

// The large samples, with a check that they are still large enough: codes
// are 13 bits at most, so method 9's stream holds at least eight codes for
// each of the table's 8192 slots. The table fills many times over, and the
// encoders (ours and compress) clear it whenever the ratio drops.
const std::vector<Sample>& largeSamplesThatFillTheTable() {
    const std::vector<Sample>& samples = largeSamples();
    for (const Sample& sample : samples)
        EXPECT_GT(packMethod9(sample.data).size() * 8 / 13, 8u * 8192) << sample.name << " is too small";
    return samples;
}

// Runs the archive through the program and checks every member's verdict
// line, in order, and the extracted files.
void expectExtracted(const std::vector<ArchiveMember>& members, const std::vector<Bytes>& contents,
                     const std::vector<std::string>& verdicts) {
    TempDir dir;
    RunResult result = runArchive(dir.path(), writeArchive(members));
    EXPECT_EQ(result.exitStatus, 1);
    size_t at = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        std::string line = "Extracting " + members[i].name + " - " + emptyBar;
        size_t start = result.output.find(line, at);
        ASSERT_NE(start, std::string::npos) << members[i].name << " in\n" << result.output;
        size_t end = result.output.find(consoleLineEnd, start);
        ASSERT_NE(end, std::string::npos);
        std::string tail = result.output.substr(start + line.size(), end - start - line.size());
        EXPECT_TRUE(tail.size() >= verdicts[i].size() &&
                    tail.compare(tail.size() - verdicts[i].size(), verdicts[i].size(), verdicts[i]) == 0)
            << members[i].name << ": " << tail;
        at = end;
        if (verdicts[i] == finishedText) {
            EXPECT_EQ(readFileBytes(dir.file(members[i].name)), contents[i]) << members[i].name;
        }
    }
}

void expectAllFinished(const std::vector<ArchiveMember>& members, const std::vector<Bytes>& contents) {
    expectExtracted(members, contents, std::vector<std::string>(members.size(), finishedText));
}

// compress's streams extracted by the program: method 9 at 13 bits and
// method 8 at every width compress writes soundly.
void expectCompressStreamsExtract(const std::vector<Sample>& samples) {
    for (const Sample& sample : samples) {
        std::vector<ArchiveMember> members = {
            packedMember(sample.name, 9, sample.data, compressStream(sample.data, 13))};
        std::vector<Bytes> contents = {sample.data};
        ASSERT_FALSE(::testing::Test::HasFailure());
        Bytes runs = encodeRuns(sample.data);
        for (int bits = 10; bits <= 13; ++bits) {
            std::string name = "M8W" + std::to_string(bits) + "." + sample.name.substr(0, 3);
            members.push_back(packedMember(name, 8, sample.data, withLeadingByte(bits, compressStream(runs, bits))));
            contents.push_back(sample.data);
        }
        expectAllFinished(members, contents);
    }
}

TEST(LzwAgainstCompress, ProgramExtractsCompressStreams) {
    REQUIRE_PEER();
    expectCompressStreamsExtract(smallSamples());
}

TEST(LzwAgainstCompress, ProgramExtractsCompressStreamsOfLargeFiles) {
    REQUIRE_PEER();
    expectCompressStreamsExtract(largeSamplesThatFillTheTable());
}

void expectUncompressReadsOurStreams(const std::vector<Sample>& samples) {
    for (const Sample& sample : samples) {
        Bytes runs = encodeRuns(sample.data);
        for (int bits = 10; bits <= 13; ++bits) {
            EXPECT_EQ(uncompressStream(encodeLzw(sample.data, bits), bits), sample.data)
                << sample.name << " at " << bits << " bits";
            EXPECT_EQ(uncompressStream(encodeLzw(runs, bits), bits), runs)
                << sample.name << " run-length coded, at " << bits << " bits";
            // The tight encoder's own streams, also where the greedy ones
            // are smaller: its clear points, cut phrases and duplicated
            // strings must all read back the same.
            EXPECT_EQ(uncompressStream(encodeLzwTight(sample.data, bits), bits), sample.data)
                << sample.name << " tight at " << bits << " bits";
            EXPECT_EQ(uncompressStream(encodeLzwTight(runs, bits), bits), runs)
                << sample.name << " run-length coded, tight at " << bits << " bits";
        }
        Bytes tight8 = packMethod8Tight(sample.data, 12);
        ASSERT_FALSE(tight8.empty());
        EXPECT_EQ(tight8[0], 12);
        EXPECT_EQ(uncompressStream(Bytes(tight8.begin() + 1, tight8.end()), 12), runs) << sample.name;
        EXPECT_EQ(uncompressStream(packMethod9Tight(sample.data), 13), sample.data) << sample.name;
        // The packing functions' streams are the same code streams.
        Bytes method8 = packMethod8(sample.data, 11);
        ASSERT_FALSE(method8.empty());
        EXPECT_EQ(method8[0], 11);
        EXPECT_EQ(uncompressStream(Bytes(method8.begin() + 1, method8.end()), 11), runs) << sample.name;
        EXPECT_EQ(uncompressStream(packMethod9(sample.data), 13), sample.data) << sample.name;
    }
}

TEST(LzwAgainstCompress, UncompressReadsOurEncoderStreams) {
    REQUIRE_PEER();
    expectUncompressReadsOurStreams(smallSamples());
    expectUncompressReadsOurStreams({{"EMPTY", {}}});
}

TEST(LzwAgainstCompress, UncompressReadsOurEncoderStreamsOfLargeFiles) {
    REQUIRE_PEER();
    expectUncompressReadsOurStreams(largeSamplesThatFillTheTable());
}

// Our own packing through the program, for every width method 8 takes.
void expectRoundTrips(const std::vector<Sample>& samples) {
    std::vector<ArchiveMember> members;
    std::vector<Bytes> contents;
    for (const Sample& sample : samples) {
        std::string stem = sample.name.substr(0, 3);
        members.push_back(packedMember("M9." + stem, 9, sample.data, packMethod9(sample.data)));
        contents.push_back(sample.data);
        for (int maxWidth = 9; maxWidth <= 13; ++maxWidth) {
            members.push_back(packedMember("M8W" + std::to_string(maxWidth) + "." + stem, 8, sample.data,
                                           packMethod8(sample.data, maxWidth)));
            contents.push_back(sample.data);
        }
    }
    expectAllFinished(members, contents);
}

TEST(LzwRoundTrip, OurPackingExtractsWhole) {
    std::vector<Sample> samples = smallSamples();
    samples.push_back({"EMPTY", {}});
    samples.push_back({"RUNS", Bytes(100000, 0)});
    expectRoundTrips(samples);
}

TEST(LzwRoundTrip, OurPackingOfLargeFilesExtractsWhole) { expectRoundTrips(largeSamplesThatFillTheTable()); }

TEST(LzwRoundTrip, EmptyDataPacksToTheShortestValidMembers) {
    EXPECT_TRUE(packMethod9({}).empty());
    EXPECT_EQ(packMethod8({}, 12), Bytes{12});
    EXPECT_THROW(encodeLzw({1, 2, 3}, 8), std::invalid_argument);
    EXPECT_THROW(encodeLzw({1, 2, 3}, 14), std::invalid_argument);
}

TEST(LzwDamage, DamagedMembersReportTheMismatchAndTheWalkGoesOn) {
    Bytes text = textBytes(60000, 7);
    Bytes random = randomBytes(30000, 8);
    Bytes flipped9 = packMethod9(text);
    flipped9[flipped9.size() / 2] ^= 0x5A;
    Bytes flipped8 = packMethod8(random, 13);
    for (size_t i = 100; i < flipped8.size(); i += 997) flipped8[i] = static_cast<uint8_t>(~flipped8[i]);
    // A member cut short: its header counts fewer bytes than were packed.
    Bytes cut = packMethod8(text, 12);
    cut.resize(cut.size() / 3);

    std::vector<ArchiveMember> members = {
        packedMember("FLIP9.TXT", 9, text, flipped9),
        storedMember("AFTER1.TXT", bytesOf("first stored member")),
        packedMember("FLIP8.BIN", 8, random, flipped8),
        storedMember("AFTER2.TXT", bytesOf("second stored member")),
        packedMember("CUT.TXT", 8, text, cut),
        packedMember("WHOLE.TXT", 9, text, packMethod9(text)),
        storedMember("AFTER3.TXT", bytesOf("third stored member")),
    };
    std::vector<Bytes> contents = {text, bytesOf("first stored member"), random, bytesOf("second stored member"),
                                   text, text, bytesOf("third stored member")};
    expectExtracted(members, contents,
                    {crcMismatch, finishedText, crcMismatch, finishedText, crcMismatch, finishedText, finishedText});
}

}  // namespace
