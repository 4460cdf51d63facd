// Method-10 members through the real program: round trips of data packed by
// our encoder (with its counters showing which paths the streams took), the
// console bytes of a member's line, and damaged members, each followed by an
// intact one that must still come out.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/sample_data.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"

using namespace selfext;
using selfext::test::TempDir;
using selfext::test::randomBytes;
using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t adaptiveMethod = 10;
const std::string finishedText = "finished.\r\n";
const std::string damagedVerdict = "CRC mismatch, file damaged.\r\n";
const std::string barText = ".....\b\b\b\b\b";

ArchiveMember packedMember(const std::string& name, const Bytes& data, AdaptiveLzwStats* stats = nullptr) {
    return selfext::packedMember(name, adaptiveMethod, data, packMethod10(data, stats));
}

// A member whose packed bytes are given as they are, with the CRC of `data`.
ArchiveMember rawMember(const std::string& name, const Bytes& packed, const Bytes& data) {
    return selfext::packedMember(name, adaptiveMethod, data, packed);
}

Bytes text(size_t count) {
    static const char* words[] = {"the ", "archive ", "member ", "code ", "phrase ", "table ",
                                  "of ", "and ", "width ", "mode\n", "entry ", "age "};
    std::mt19937 random(11);
    Bytes bytes;
    while (bytes.size() < count)
        for (const char* w = words[random() % 12]; *w; ++w) bytes.push_back(static_cast<uint8_t>(*w));
    return bytes;
}

Bytes longRuns() {
    Bytes bytes;
    std::mt19937 random(5);
    for (int run = 0; run < 600; ++run) bytes.insert(bytes.end(), 1 + random() % 2000, static_cast<uint8_t>(random() % 4));
    return bytes;
}

Bytes manyMarkers() {
    Bytes bytes = randomBytes(100000, 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        if (i % 3 != 0 || (i / 1000) % 2 == 0) bytes[i] = 0x90;
    return bytes;
}

size_t count(const std::string& haystack, const std::string& needle) {
    size_t found = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++found;
    return found;
}

void expectCleanExit(const test::RunResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 1);
}

TEST(Method10, RoundTripsOfMadeUpData) {
    struct Case {
        std::string name;
        Bytes data;
    } cases[] = {
        {"RANDOM.BIN", randomBytes(300000, 1)},
        {"TEXT.TXT", text(600000)},
        {"RUNS.BIN", longRuns()},
        {"MARKERS.BIN", manyMarkers()},
        {"ONE.BIN", {0x90}},
        {"TWO.BIN", {'a', 'b'}},
    };
    std::vector<ArchiveMember> members;
    for (const Case& c : cases) members.push_back(packedMember(c.name, c.data));
    TempDir dir;
    test::RunResult result = test::runArchive(dir.path(), writeArchive(members));
    expectCleanExit(result);
    EXPECT_EQ(count(result.output, finishedText), std::size(cases)) << result.output;
    for (const Case& c : cases) EXPECT_EQ(test::readFileBytes(dir.file(c.name)), c.data) << c.name;
}

// The large files are large enough for every path of the method, each
// file on its own; the encoder's counters show that the streams really went
// through them.
TEST(Method10, LargeFilesRoundTripThroughEveryPath) {
    std::vector<ArchiveMember> members;
    for (const test::Sample& sample : test::largeSamples()) {
        AdaptiveLzwStats stats;
        members.push_back(packedMember(sample.name, sample.data, &stats));
        EXPECT_GT(stats.entriesReused, 0u) << sample.name;
        EXPECT_EQ(stats.maximumWidth, 13u) << sample.name;
        EXPECT_GT(stats.switchesToCodeMode, 0u) << sample.name;
        EXPECT_GT(stats.switchesToLiteralMode, 0u) << sample.name;
        EXPECT_GT(stats.literals, 0u) << sample.name;
        EXPECT_GT(stats.phrases, 0u) << sample.name;
    }
    TempDir dir;
    test::RunResult result = test::runArchive(dir.path(), writeArchive(members));
    expectCleanExit(result);
    EXPECT_EQ(count(result.output, finishedText), test::largeSamples().size());
    for (const test::Sample& sample : test::largeSamples())
        EXPECT_EQ(test::readFileBytes(dir.file(sample.name)), sample.data) << sample.name;
}

// The expected line of a member whose bar shows `ticks` ticks.
std::string memberLine(const std::string& name, int ticks, const std::string& verdict) {
    std::string line = "Extracting " + name + " - " + barText + barText;
    for (int t = 1; t <= ticks; ++t) line += t % 2 ? "\xE2\x96\x8C\b" : "\xE2\x96\x88";
    return line + std::string(ticks / 2, '\b') + verdict;
}

TEST(Method10, ConsoleBytesOfMemberLines) {
    Bytes small = test::bytesOf("hello, hello");
    Bytes large = text(200000);
    AdaptiveLzwStats stats;
    ArchiveMember big = packedMember("BIG.TXT", large, &stats);
    // The meter's last update sees the bytes not yet fetched when the end
    // code begins; a tick k is due at size - k * size/10 or below.
    const int64_t size = static_cast<int64_t>(big.packed.size());
    ASSERT_GE(size, 1000);
    const int64_t lastRemaining = size - static_cast<int64_t>((stats.endCodeBit + 7) / 8);
    int ticks = 0;
    while (ticks < 10 && size - (ticks + 1) * (size / 10) >= lastRemaining) ++ticks;
    ASSERT_GE(ticks, 9);

    TempDir dir;
    test::RunResult result = test::runArchive(dir.path(), writeArchive({packedMember("SMALL.TXT", small), big}));
    expectCleanExit(result);
    EXPECT_EQ(result.output, "Extracting files from SETUP.EXE\r\n" + memberLine("SMALL.TXT", 0, finishedText) +
                                 memberLine("BIG.TXT", ticks, finishedText));
}

// The stream of a dictionary that runs in a circle once it is full. Each code
// names the entry assigned just before it, so entry s is entry s - 2
// followed by a byte: every entry lies on one of two chains, and every walk
// marks one chain as used. When the dictionary fills, all ages are 4, the
// search returns entry 2, and entry 2 is reassigned onto the previous
// code's chain, which runs through entry 2 itself. The code after that names
// entry 2. `decoded` gets what the program writes before that code.
Bytes circularStream(Bytes& decoded) {
    const uint16_t full = AdaptiveCodeWriter::dictionarySize;
    std::vector<std::string> strings(full + 1);
    AdaptiveCodeWriter writer('a');
    writer.writeLiteral('b');
    strings[1] = "ab";
    strings[2] = "ba";
    decoded = {'a', 'b'};
    for (uint16_t code = 1; code <= full; ++code) {
        writer.writePhrase(code);
        decoded.insert(decoded.end(), strings[code].begin(), strings[code].end());
        if (code >= 2 && code < full) strings[code + 1] = strings[code - 1] + strings[code][0];
    }
    writer.writePhrase(2);
    return writer.finish();
}

// A chain that leads to code 8000, past the end of the tables: a literal
// mode code above lastAssigned becomes the prefix of the next entry.
Bytes beyondTheTablesStream(Bytes& decoded) {
    AdaptiveCodeWriter writer('a');
    decoded = {'a'};
    for (int i = 0; i < 4100; ++i) {
        uint8_t byte = static_cast<uint8_t>(' ' + i % 64);
        writer.writeLiteral(byte);
        decoded.push_back(byte);
    }
    EXPECT_EQ(writer.codeWidth(), 13u);
    EXPECT_TRUE(writer.literalMode());
    uint16_t unassigned = writer.writePhrase(8000);
    decoded.push_back(0xFF);
    uint16_t pointsPastTables = writer.writeLiteral('c');
    decoded.push_back('c');
    EXPECT_EQ(pointsPastTables, unassigned + 1);
    writer.writePhrase(pointsPastTables);
    return writer.finish();
}

TEST(Method10, DamagedMembersReportAndTheWalkGoesOn) {
    Bytes data = text(300000);
    Bytes goodData = text(5000);
    Bytes packed = packMethod10(data);
    Bytes flipped = packed;
    for (size_t at : {packed.size() / 3, packed.size() / 2, packed.size() - 40})
        flipped[at] = static_cast<uint8_t>(flipped[at] ^ 0x24);
    Bytes circularOutput, beyondOutput;
    Bytes circular = circularStream(circularOutput);
    Bytes beyond = beyondTheTablesStream(beyondOutput);
    // The header CRCs are of data the member does not give.
    Bytes notCircular = circularOutput, notBeyond = beyondOutput;
    notCircular.push_back('a');
    notBeyond.push_back('c');

    struct Case {
        const char* name;
        ArchiveMember member;
        const Bytes* expectedFile;  // checked when set
    } cases[] = {
        {"truncated", rawMember("BAD.TXT", Bytes(packed.begin(), packed.begin() + packed.size() / 2), data), nullptr},
        {"flipped bits", rawMember("BAD.TXT", flipped, data), nullptr},
        {"dictionary in a circle", rawMember("BAD.TXT", circular, notCircular), &circularOutput},
        {"chain beyond the tables", rawMember("BAD.TXT", beyond, notBeyond), &beyondOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::RunResult result = test::runArchive(dir.path(), writeArchive({c.member, packedMember("GOOD.TXT", goodData)}));
        expectCleanExit(result);
        size_t bad = result.output.find("Extracting BAD.TXT - ");
        size_t good = result.output.find("Extracting GOOD.TXT - ");
        ASSERT_NE(bad, std::string::npos) << result.output;
        ASSERT_NE(good, std::string::npos) << result.output;
        std::string badLine = result.output.substr(bad, good - bad);
        EXPECT_EQ(badLine.substr(badLine.size() - damagedVerdict.size()), damagedVerdict);
        EXPECT_EQ(result.output.substr(result.output.size() - finishedText.size()), finishedText);
        EXPECT_EQ(test::readFileBytes(dir.file("GOOD.TXT")), goodData);
        if (c.expectedFile) {
            EXPECT_EQ(test::readFileBytes(dir.file("BAD.TXT")), *c.expectedFile);
        }
    }
}

}  // namespace
