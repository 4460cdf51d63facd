// The buffered stream over real files. Where the stream calls the system is
// checked through the handle's file position (lseek), which shows every
// refill, write-back and move, and through the file's contents.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stream/buffered_stream.h"
#include "tests/support/run_program.h"

using namespace selfext::test;

namespace {

std::vector<uint8_t> bytesFrom(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// What a reading stream holds after a call: the read-ahead left, the size of
// the last refill, and where the handle's file position stands.
struct ReadState {
    uint16_t readLeft;
    uint16_t readCount;
    off_t filePosition;
};

// A file of `length` bytes 0, 1, 2, ... (mod 256) opened for reading and
// writing, with a stream over a buffer of `size` bytes.
struct StreamFixture {
    TempDir dir;
    std::string path = dir.file("data");
    int fd = -1;
    std::vector<uint8_t> buffer;
    BufferedStream stream = {};

    StreamFixture(size_t length, uint16_t size) : buffer(size + 1, 0xEE) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i);
        writeFileBytes(path, bytes);
        fd = open(path.c_str(), O_RDWR);
        stream.handle = static_cast<int16_t>(fd);
        stream::init(stream, buffer.data(), size);
    }
    ~StreamFixture() { close(fd); }

    off_t filePosition() const { return lseek(fd, 0, SEEK_CUR); }
    std::vector<uint8_t> contents() const { return readFileBytes(path); }
    bool bufferUntouchedPastSize() const { return buffer.back() == 0xEE; }
    void expectReadState(const ReadState& expected) const {
        EXPECT_EQ(stream.readLeft, expected.readLeft);
        EXPECT_EQ(stream.readCount, expected.readCount);
        EXPECT_EQ(filePosition(), expected.filePosition);
    }
    // A flush that succeeds, leaves the file holding `text` and the handle at
    // the logical position `at`.
    void expectFlushed(const std::string& text, off_t at) {
        EXPECT_EQ(stream::flush(stream), 0);
        EXPECT_EQ(contents(), bytesFrom(text));
        EXPECT_EQ(filePosition(), at);
    }
};

// Names parameterized cases by their labels.
const auto byLabel = [](const auto& info) { return std::string(info.param.label); };

void expectClean(const BufferedStream& stream) {
    EXPECT_EQ(stream.readLeft, 0);
    EXPECT_EQ(stream.readCount, 0);
    EXPECT_EQ(stream.writeRoom, stream.size);
    EXPECT_EQ(stream.writeMark, stream.size);
    EXPECT_EQ(stream.end, stream.buffer + stream.size);
}

TEST(StreamRead, RefillsDeliverFourFourTwoThenEndForever) {
    StreamFixture f(10, 4);
    struct Refill {
        int firstByte;
        uint16_t readCount;
        off_t filePosition;
    };
    const Refill refills[] = {{0, 4, 4}, {4, 4, 8}, {8, 2, 10}};
    for (const Refill& refill : refills) {
        EXPECT_EQ(getByte(f.stream), refill.firstByte);
        EXPECT_EQ(f.stream.readCount, refill.readCount);
        EXPECT_EQ(f.stream.readLeft, refill.readCount - 1);
        EXPECT_EQ(f.filePosition(), refill.filePosition);
        for (int i = 1; i < refill.readCount; ++i) EXPECT_EQ(getByte(f.stream), refill.firstByte + i);
        EXPECT_EQ(f.stream.readLeft, 0);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getByte(f.stream), -1);
        EXPECT_EQ(f.stream.readLeft, 0);
        EXPECT_EQ(f.stream.readCount, 0);
    }
    // The end is not remembered: a byte that arrives later is read.
    int writer = open(f.path.c_str(), O_WRONLY | O_APPEND);
    uint8_t late = 0xAB;
    ASSERT_EQ(write(writer, &late, 1), 1);
    close(writer);
    EXPECT_EQ(getByte(f.stream), 0xAB);
    EXPECT_EQ(getByte(f.stream), -1);
    EXPECT_TRUE(f.bufferUntouchedPastSize());
}

TEST(StreamRead, ByteValuesStayApartFromTheEnd) {
    TempDir dir;
    writeFileBytes(dir.file("ff"), {0xFF, 0x00, 0x80});
    int fd = open(dir.file("ff").c_str(), O_RDONLY);
    uint8_t buffer[2];
    BufferedStream stream = {};
    stream.handle = static_cast<int16_t>(fd);
    stream::init(stream, buffer, sizeof buffer);
    EXPECT_EQ(getByte(stream), 255);
    EXPECT_EQ(getByte(stream), 0);
    EXPECT_EQ(getByte(stream), 128);
    EXPECT_EQ(getByte(stream), -1);
    close(fd);
}

struct BlockCase {
    const char* label;
    size_t fileLength;
    uint16_t bufferSize;
    int bytesTakenFirst;      // getByte calls before the block read
    uint16_t count;           // asked of readBlock
    uint16_t delivered;       // what readBlock reports
    ReadState after;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.label; }

class StreamBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(StreamBlock, DeliversReadAheadThenRefillOrDirectRead) {
    const BlockCase& c = GetParam();
    StreamFixture f(c.fileLength, c.bufferSize);
    for (int i = 0; i < c.bytesTakenFirst; ++i) ASSERT_EQ(getByte(f.stream), i);
    std::vector<uint8_t> destination(c.count + 1, 0xCC);
    EXPECT_EQ(readBlock(f.stream, destination.data(), c.count), c.delivered);
    for (int i = 0; i < c.delivered; ++i)
        ASSERT_EQ(destination[i], static_cast<uint8_t>(c.bytesTakenFirst + i)) << "byte " << i;
    for (size_t i = c.delivered; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xCC) << "byte " << i;
    f.expectReadState(c.after);
    // Reading goes on exactly behind the block.
    int next = c.bytesTakenFirst + c.delivered;
    EXPECT_EQ(getByte(f.stream), next < static_cast<int>(c.fileLength) ? static_cast<uint8_t>(next) : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamBlock,
    ::testing::Values(
        // 10 left in a 20-byte buffer, 25 asked: the 10, then 15 of a refill.
        BlockCase{"AcrossTheBuffer", 100, 20, 10, 25, 25, {5, 20, 40}},
        BlockCase{"InsideTheReadAhead", 100, 20, 10, 7, 7, {3, 20, 20}},
        BlockCase{"ExactlyTheReadAhead", 100, 20, 10, 10, 10, {0, 20, 20}},
        // 3 left in an 8-byte buffer, 20 asked: the rest (17 >= 8) straight from the file.
        BlockCase{"RestStraightIntoTheDestination", 100, 8, 5, 20, 20, {0, 0, 25}},
        BlockCase{"RestEqualToTheBufferGoesDirect", 100, 8, 5, 11, 11, {0, 0, 16}},
        BlockCase{"FreshStreamSmallBlock", 100, 20, 0, 5, 5, {15, 20, 20}},
        // A buffer larger than a page (4096 bytes): a rest within a page of
        // its size goes direct too, one a page short or more is refilled.
        BlockCase{"RestWithinAPageOfALargeBufferGoesDirect", 20000, 5000, 0, 905, 905, {0, 0, 905}},
        BlockCase{"RestAPageShortOfALargeBufferRefills", 20000, 5000, 0, 904, 904, {4096, 5000, 5000}},
        // At the end of the file it reports what it found.
        BlockCase{"EndOfFileAfterRefill", 30, 20, 10, 25, 20, {0, 10, 30}},
        BlockCase{"EndOfFileOnDirectRead", 30, 8, 5, 40, 25, {0, 0, 30}},
        BlockCase{"NothingLeft", 30, 64, 30, 25, 0, {0, 0, 30}}),
    byLabel);

TEST(StreamBlock, CountZeroChangesNothing) {
    for (int taken : {0, 3}) {
        StreamFixture f(50, 10);
        for (int i = 0; i < taken; ++i) getByte(f.stream);
        BufferedStream before = f.stream;
        off_t positionBefore = f.filePosition();
        uint8_t destination = 0xCC;
        EXPECT_EQ(readBlock(f.stream, &destination, 0), 0);
        EXPECT_EQ(destination, 0xCC);
        f.expectReadState({before.readLeft, before.readCount, positionBefore});
        EXPECT_EQ(f.stream.end, before.end);
    }
}

// Reading stream: a 10-byte buffer over a 50-byte file, 3 bytes taken of the
// first refill (buffer holds 0..9, file pointer at 10, logical position 3).
struct SeekCase {
    const char* label;
    int32_t offset;
    int origin;
    ReadState after;
    int nextByte;
};

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.label; }

class StreamSeekReading : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamSeekReading, MovesInsideTheBufferOrGoesToTheFile) {
    const SeekCase& c = GetParam();
    StreamFixture f(50, 10);
    for (int i = 0; i < 3; ++i) getByte(f.stream);
    ASSERT_EQ(stream::position(f.stream), 3);
    EXPECT_EQ(stream::seek(f.stream, c.offset, c.origin), 0);
    f.expectReadState(c.after);
    EXPECT_EQ(stream::position(f.stream), c.nextByte >= 0 ? c.nextByte : 50);
    EXPECT_EQ(getByte(f.stream), c.nextByte);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSeekReading,
    ::testing::Values(SeekCase{"ByZeroFromCurrent", 0, fromCurrent, {7, 10, 10}, 3},
                      SeekCase{"BackInsideTheBuffer", 1, fromStart, {9, 10, 10}, 1},
                      SeekCase{"ToTheBufferStart", 0, fromStart, {10, 10, 10}, 0},
                      // t = readCount: nothing left to take, and no move.
                      SeekCase{"ToTheEndOfTheRefill", 10, fromStart, {0, 10, 10}, 10},
                      SeekCase{"ForwardFromCurrentInside", 4, fromCurrent, {3, 10, 10}, 7},
                      SeekCase{"PastTheRefill", 25, fromStart, {0, 0, 25}, 25},
                      SeekCase{"ToTheLastByteFromEnd", -1, fromEnd, {0, 0, 49}, 49},
                      SeekCase{"ToTheEndFromEnd", 0, fromEnd, {0, 0, 50}, -1},
                      SeekCase{"OtherOriginCountsFromStart", 6, 7, {4, 10, 10}, 6}),
    byLabel);

TEST(StreamSeek, BeforeTheBufferStartGoesToTheFile) {
    StreamFixture f(50, 10);
    ASSERT_EQ(stream::seek(f.stream, 20, fromStart), 0);
    EXPECT_EQ(getByte(f.stream), 20);  // buffer now holds 20..29
    ASSERT_EQ(stream::seek(f.stream, 12, fromStart), 0);
    f.expectReadState({0, 0, 12});
    EXPECT_EQ(getByte(f.stream), 12);
    ASSERT_EQ(stream::seek(f.stream, -3, fromCurrent), 0);  // to 10: before this refill's start (12)
    EXPECT_EQ(f.filePosition(), 10);
    EXPECT_EQ(getByte(f.stream), 10);
}

TEST(StreamFlush, AfterReadingGivesTheReadAheadBack) {
    StreamFixture f(50, 10);
    for (int i = 0; i < 3; ++i) getByte(f.stream);
    ASSERT_EQ(f.filePosition(), 10);
    EXPECT_EQ(stream::flush(f.stream), 0);
    EXPECT_EQ(f.filePosition(), 3);
    expectClean(f.stream);
    EXPECT_EQ(getByte(f.stream), 3);
}

TEST(StreamFlush, CleanStreamMovesNothing) {
    StreamFixture f(50, 10);
    lseek(f.fd, 7, SEEK_SET);
    EXPECT_EQ(stream::flush(f.stream), 0);
    EXPECT_EQ(f.filePosition(), 7);
    expectClean(f.stream);
}

void putText(BufferedStream& stream, const std::string& text) {
    for (char c : text) putByte(stream, static_cast<uint8_t>(c));
}

TEST(StreamWrite, PendingBytesAreWrittenExactlyOnceAtFlush) {
    StreamFixture f(0, 16);
    putText(f.stream, "ABCDEF");
    EXPECT_EQ(f.contents().size(), 0u);  // all still pending
    EXPECT_EQ(stream::position(f.stream), 6);
    f.expectFlushed("ABCDEF", 6);
    expectClean(f.stream);
    EXPECT_TRUE(f.bufferUntouchedPastSize());
}

TEST(StreamWrite, FiveBackThreePutsOverwriteInPlace) {
    StreamFixture f(0, 16);
    putText(f.stream, "ABCDEFGH");
    ASSERT_EQ(stream::seek(f.stream, -5, fromCurrent), 0);
    EXPECT_EQ(f.stream.writeRoom, 16 - 3);
    EXPECT_EQ(f.stream.writeMark, 16 - 8);  // the pending length stays 8
    EXPECT_EQ(f.filePosition(), 0);         // no system call moved anything
    putText(f.stream, "xyz");
    EXPECT_EQ(f.stream.writeMark, 16 - 8);
    EXPECT_EQ(stream::position(f.stream), 6);
    f.expectFlushed("ABCxyzGH", 6);  // back by 2, to the logical position
}

TEST(StreamWrite, SeekToThePendingEndStaysInTheBuffer) {
    StreamFixture f(0, 16);
    putText(f.stream, "ABCDEF");
    ASSERT_EQ(stream::seek(f.stream, 0, fromCurrent), 0);
    ASSERT_EQ(stream::seek(f.stream, 6, fromStart), 0);
    EXPECT_EQ(f.contents().size(), 0u);  // nothing written: both ends of the pending output count as inside
    EXPECT_EQ(f.stream.writeRoom, 10);
    ASSERT_EQ(stream::seek(f.stream, 0, fromStart), 0);
    EXPECT_EQ(f.contents().size(), 0u);
    EXPECT_EQ(f.stream.writeRoom, 16);
    putText(f.stream, "a");
    EXPECT_EQ(f.stream.writeMark, 10);
    stream::flush(f.stream);
    EXPECT_EQ(f.contents(), bytesFrom("aBCDEF"));
    EXPECT_EQ(f.filePosition(), 1);
}

TEST(StreamWrite, FlushAfterASeekBackWritesAllPendingAndNoMore) {
    StreamFixture f(0, 16);
    putText(f.stream, "ABCDEF");
    ASSERT_EQ(stream::seek(f.stream, 2, fromStart), 0);
    f.expectFlushed("ABCDEF", 2);
}

TEST(StreamWrite, WritingPastThePendingEndLengthensIt) {
    StreamFixture f(0, 16);
    putText(f.stream, "ABCDEF");
    ASSERT_EQ(stream::seek(f.stream, 4, fromStart), 0);
    putText(f.stream, "wxyz");
    EXPECT_EQ(f.stream.writeMark, 16 - 8);
    f.expectFlushed("ABCDwxyz", 8);
}

TEST(StreamWrite, SeekOutsideThePendingOutputWritesItAndMoves) {
    StreamFixture f(0, 16);
    putText(f.stream, "ABCDEF");
    ASSERT_EQ(stream::seek(f.stream, 10, fromStart), 0);
    EXPECT_EQ(f.contents(), bytesFrom("ABCDEF"));
    EXPECT_EQ(f.filePosition(), 10);
    expectClean(f.stream);
    putText(f.stream, "Z");
    stream::flush(f.stream);
    std::vector<uint8_t> expected = bytesFrom("ABCDEF");
    expected.resize(10, 0);
    expected.push_back('Z');
    EXPECT_EQ(f.contents(), expected);

    // Back before the buffer's start while output is pending.
    putText(f.stream, "QR");
    ASSERT_EQ(stream::seek(f.stream, 1, fromStart), 0);
    EXPECT_EQ(f.filePosition(), 1);
    putText(f.stream, "b");
    stream::flush(f.stream);
    expected[1] = 'b';
    expected.push_back('Q');
    expected.push_back('R');
    EXPECT_EQ(f.contents(), expected);
}

TEST(StreamWrite, FullBufferSpillsAndStartsAnewWithTheByte) {
    StreamFixture f(0, 4);
    putText(f.stream, "ABCD");
    EXPECT_EQ(f.stream.writeRoom, 0);
    EXPECT_EQ(f.contents().size(), 0u);
    putByte(f.stream, 'E');
    EXPECT_EQ(f.contents(), bytesFrom("ABCD"));
    EXPECT_EQ(f.stream.writeRoom, 3);
    EXPECT_EQ(f.stream.writeMark, 3);
    EXPECT_EQ(f.buffer[0], 'E');
    stream::flush(f.stream);
    EXPECT_EQ(f.contents(), bytesFrom("ABCDE"));
    EXPECT_TRUE(f.bufferUntouchedPastSize());
}

TEST(StreamWrite, OneByteBufferSpillsEveryByteAfterTheFirst) {
    StreamFixture f(0, 1);
    const std::string text = "hello";
    for (size_t i = 0; i < text.size(); ++i) {
        putByte(f.stream, static_cast<uint8_t>(text[i]));
        // Each spill writes exactly the one byte before it.
        EXPECT_EQ(f.contents(), bytesFrom(text.substr(0, i))) << "after byte " << i;
        EXPECT_EQ(f.stream.writeRoom, 0);
    }
    stream::flush(f.stream);
    EXPECT_EQ(f.contents(), bytesFrom(text));
    EXPECT_TRUE(f.bufferUntouchedPastSize());
}

TEST(StreamWrite, ReadingAfterWritingWritesBackFirst) {
    StreamFixture f(20, 8);
    putText(f.stream, "abc");
    ASSERT_EQ(stream::seek(f.stream, 1, fromStart), 0);  // the write position lies inside the pending output
    EXPECT_EQ(getByte(f.stream), 'b');             // read back from the file, at the logical position
    EXPECT_EQ(getByte(f.stream), 'c');
    EXPECT_EQ(getByte(f.stream), 3);
    std::vector<uint8_t> expected = f.contents();
    EXPECT_EQ(std::string(expected.begin(), expected.begin() + 3), "abc");
    EXPECT_EQ(expected.size(), 20u);
}

TEST(StreamWrite, SpillAfterReadingDoesNotWriteTheReadAhead) {
    StreamFixture f(20, 8);
    EXPECT_EQ(getByte(f.stream), 0);
    EXPECT_EQ(f.stream.writeRoom, 0);  // the next put goes through spill
    putByte(f.stream, 'X');
    EXPECT_EQ(f.stream.readLeft, 0);
    EXPECT_EQ(f.stream.readCount, 0);
    EXPECT_EQ(f.stream.writeRoom, 7);
    std::vector<uint8_t> unchanged = f.contents();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(unchanged[i], i);
}

}  // namespace
