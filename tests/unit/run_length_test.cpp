// The run-length stage (marker 0x90) through the program's expandRun and
// emitExpanded into an output stream over a temporary file, and the packing
// side's encoder against it on inputs chosen to break it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "decode/decode_state.h"
#include "decode/run_length.h"
#include "stream/program_streams.h"
#include "platform/platform.h"
#include "tests/support/run_program.h"
#include "tools/pack/archive.h"
#include "tools/pack/run_length_encoder.h"

using selfext::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

const uint16_t testBufferSize = 4096;
uint8_t outputBytes[testBufferSize];

// How the coded bytes reach the stage: expandRun a byte at a time, as the
// method-8 and -9 paths and the careful paths do, or emitExpanded with the
// coded bytes cut into stretches at the given points. A cut between a marker
// and its count leaves the run pending from one stretch to the next.
struct Feed {
    bool byteAtATime;
    std::vector<size_t> cuts;
};

class RunLength : public ::testing::Test {
protected:
    // Feeds `coded` through the stage as one member, after an earlier member
    // left `lastByte`, into a buffer with only `room` bytes left (the rest
    // is filled first with other bytes); gives the bytes the member wrote
    // and sets crc to the CRC.
    Bytes expand(const Bytes& coded, uint8_t lastByte, uint16_t& crc, uint16_t room = testBufferSize,
                 const Feed& feed = {true, {}}) {
        std::filesystem::remove(dir_.file("out"));  // platformCreate makes new files only
        attachStream(outputStream, platformCreate(dir_.file("out").c_str()), outputBytes, testBufferSize);
        const size_t filled = testBufferSize - room;
        for (size_t i = 0; i < filled; ++i) putByte(outputStream, fillerByte);
        decodeState.lastByte = lastByte;
        decodeState.runPending = 0;
        decodeState.runningCrc = 0;
        if (feed.byteAtATime) {
            for (uint8_t byte : coded) expandRun(byte);
        } else {
            // emitExpanded reads copySlack bytes past a stretch: markers
            // there must not count.
            Bytes padded = coded;
            padded.insert(padded.end(), copySlack, runMarker);
            OutputCursor cursor = startOutput();
            size_t from = 0;
            for (size_t cut : feed.cuts) {
                emitExpanded(cursor, padded.data() + from, static_cast<unsigned>(cut - from));
                from = cut;
            }
            emitExpanded(cursor, padded.data() + from, static_cast<unsigned>(coded.size() - from));
            settleCrc(cursor);
        }
        crc = decodeState.runningCrc;
        stream::flush(outputStream);
        platformClose(outputStream.handle);
        Bytes written = selfext::test::readFileBytes(dir_.file("out"));
        EXPECT_GE(written.size(), filled);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<long>(std::min(filled, written.size()))),
                  Bytes(std::min(filled, written.size()), fillerByte));
        return Bytes(written.begin() + static_cast<long>(std::min(filled, written.size())), written.end());
    }

    static constexpr uint8_t fillerByte = 'f';
    TempDir dir_;
};

Bytes repeated(uint8_t byte, size_t count) { return Bytes(count, byte); }

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(RunLength, ExpandsCodedForms) {
    const uint8_t b = 'b';
    struct Case {
        const char* name;
        Bytes coded;
        uint8_t lastByte;  // left by an earlier member
        Bytes expanded;
    } cases[] = {
        {"count 4", {b, 0x90, 0x04}, 0, repeated(b, 4)},
        {"count 1 adds nothing", {b, 0x90, 0x01}, 0, {b}},
        {"count 2", {b, 0x90, 0x02}, 0, repeated(b, 2)},
        {"literal marker is not lastByte", {b, 0x90, 0x00, 0x90, 0x03}, 0, {b, 0x90, b, b}},
        {"count 0x90 is 144", {b, 0x90, 0x90}, 0, repeated(b, 144)},
        {"count 255", {b, 0x90, 0xFF, 'c'}, 0, joined({repeated(b, 255), {'c'}})},
        {"member starts with a run of the earlier lastByte", {0x90, 0x03, 'x'}, 'q', {'q', 'q', 'x'}},
        {"no earlier member: the run is of 0", {0x90, 0x02}, 0, {0x00}},
        {"marker at the end waits", {b, 0x90}, 0, {b}},
    };
    // Room to spare; a buffer too full for the bulk paths' overrun (below
    // two copy widths) and at the edge of it; and rooms about a run of 144
    // or 255 plus the overrun, where a run just fits or just does not.
    std::vector<uint16_t> rooms = {testBufferSize};
    for (uint16_t room = 1; room <= 2 * copySlack + 2; ++room) rooms.push_back(room);
    for (uint16_t room : {143 + copySlack - 1, 143 + copySlack, 254 + copySlack - 1, 254 + copySlack, 254 + copySlack + 1})
        rooms.push_back(static_cast<uint16_t>(room));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Feed> feeds = {{true, {}}, {false, {}}};
        for (size_t cut = 1; cut < c.coded.size(); ++cut) feeds.push_back({false, {cut}});
        Feed everyByte = {false, {}};
        for (size_t cut = 1; cut < c.coded.size(); ++cut) everyByte.cuts.push_back(cut);
        feeds.push_back(everyByte);
        for (uint16_t room : rooms) {
            for (const Feed& feed : feeds) {
                SCOPED_TRACE(testing::Message() << "room " << room << (feed.byteAtATime ? ", byte at a time" : "")
                                                << ", cuts " << testing::PrintToString(feed.cuts));
                uint16_t crc = 0;
                EXPECT_EQ(expand(c.coded, c.lastByte, crc, room, feed), c.expanded);
                // The CRC covers what was written, not what came in.
                EXPECT_EQ(crc, selfext::crc16(c.expanded));
            }
        }
    }
}

TEST_F(RunLength, EncoderRoundTripsThroughTheProgramStage) {
    std::mt19937 random(90);
    Bytes noise(50000);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random() % 4 == 0 ? 0x90 : random());
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"runs of the marker", repeated(0x90, 300)},
        {"run of 255", repeated('a', 255)},
        {"run of 256", repeated('a', 256)},
        {"run of 510", repeated('a', 510)},
        {"run of 511 then another byte", joined({repeated('a', 511), {'b'}})},
        {"marker followed by runs", joined({{0x90}, repeated('a', 5), {0x90}, repeated(0x90, 4), repeated('c', 3)})},
        {"runs of 2 and 3", {'x', 'x', 'y', 'y', 'y', 'x', 'x'}},
        {"runs of zero bytes", joined({repeated(0, 2), repeated(0, 700)})},
        {"random with many markers", noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes coded = selfext::encodeRuns(c.data);
        uint16_t crc = 0;
        // Whatever lastByte an earlier member left, the member comes out alike.
        for (uint8_t lastByte : {0x00, 0x61, 0x90}) {
            EXPECT_EQ(expand(coded, lastByte, crc), c.data) << "after lastByte " << int(lastByte);
            EXPECT_EQ(crc, selfext::crc16(c.data));
        }
    }
}

// The encoder scans eight bytes a step, so where a run or a pair stands
// against those steps, and against the input's end, must not change its code:
// three equal bytes are a counted run, two stay as they are.
TEST_F(RunLength, EncoderCodesRunsOfThreeAndCopiesPairsWhereverTheyStand) {
    const size_t length = 21;
    Bytes plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<uint8_t>('a' + i));
    for (size_t at = 0; at + 3 <= length; ++at) {
        SCOPED_TRACE(at);
        Bytes triple = plain;
        std::fill(triple.begin() + at, triple.begin() + at + 3, 'Z');
        Bytes expected(plain.begin(), plain.begin() + at);
        expected.insert(expected.end(), {'Z', 0x90, 0x03});
        expected.insert(expected.end(), plain.begin() + at + 3, plain.end());
        EXPECT_EQ(selfext::encodeRuns(triple), expected);

        Bytes pair = plain;
        std::fill(pair.begin() + at, pair.begin() + at + 2, 'Z');
        EXPECT_EQ(selfext::encodeRuns(pair), pair);
    }
}

}  // namespace
