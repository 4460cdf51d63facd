// The stored copy run in this process, over members of every size around
// the points where it changes course: the output buffer's size (below it the
// member goes through the buffer alone), the 128 KB blocks and the pages
// their writes end on, with header bytes read ahead or none, and a file that
// ends inside the member. What it wrote, the CRC it gave and where it left
// the input stream (the next header's place) are each checked.
#include <gtest/gtest.h>

#include "decode/stored.h"
#include "stream/program_streams.h"
#include "tests/support/in_process_decode.h"
#include "tools/pack/archive.h"

using Bytes = std::vector<uint8_t>;

namespace {

Bytes patternOf(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9) + (i >> 17));
    return bytes;
}

struct Buffers {
    uint16_t input, output;
};

// `ahead` bytes are taken from the input before the copy starts, as the
// member's header is: the stream then holds the member's first bytes read
// ahead. The member's `size` bytes follow them, and `trailing` more bytes
// (the next member) after those, which the copy must leave unread.
void expectCopy(const Buffers& buffers, size_t ahead, size_t size, size_t trailing) {
    selfext::test::TempDir dir;
    Bytes file = patternOf(ahead + size + trailing);
    Bytes member(file.begin() + static_cast<long>(ahead), file.begin() + static_cast<long>(ahead + size));
    auto copy = [&] {
        for (size_t i = 0; i < ahead; ++i) getByte(inputStream);
        return copyStored(static_cast<uint32_t>(size));
    };
    selfext::test::InProcessDecoded result =
        selfext::test::decodeInProcess(dir, file, copy, buffers.input, buffers.output);
    ASSERT_EQ(result.output, member);
    EXPECT_EQ(result.crc, selfext::crc16(member));
    EXPECT_EQ(result.fetched, static_cast<int32_t>(ahead + size));
}

const uint32_t blockBytes = 128 * 1024;

TEST(StoredCopy, CopiesEverySizeAroundTheBufferTheBlocksAndTheirPages) {
    const Buffers bufferSets[] = {{65000, 65000}, {4096, 61}, {61, 4096}, {65535, 65535}};
    for (const Buffers& buffers : bufferSets) {
        const size_t out = buffers.output;
        const size_t sizes[] = {0,
                                1,
                                out - 1,
                                out,
                                out + 1,
                                out + 4095,
                                out + 4097,
                                blockBytes - 1,
                                blockBytes,
                                blockBytes + out,
                                blockBytes + out + 1,
                                2 * blockBytes + 12345,
                                3 * blockBytes + out + 4096};
        for (size_t ahead : {size_t{0}, size_t{29}, static_cast<size_t>(buffers.input > 1000 ? 1000 : 7)})
            for (size_t size : sizes) {
                SCOPED_TRACE(testing::Message() << "buffers " << buffers.input << "/" << buffers.output << ", ahead "
                                                << ahead << ", size " << size);
                expectCopy(buffers, ahead, size, 100);
            }
    }
}

// The file ends inside the member: what there is is written, its CRC given,
// whether the end comes in the read-ahead, in a blockBytes or in the last part,
// and whether the header claims a few blocks more or nearly 4 GB.
TEST(StoredCopy, AFileThatEndsInsideTheMemberGivesWhatThereIs) {
    for (uint16_t buffer : {uint16_t{65000}, uint16_t{61}})
        for (size_t there : {size_t{10}, size_t{70000}, size_t{blockBytes + 5}, 2 * size_t{blockBytes} + 70000})
            for (uint32_t claimed : {static_cast<uint32_t>(there + 3 * blockBytes), uint32_t{0xFFFFFFF0}}) {
                SCOPED_TRACE(testing::Message() << "buffers " << buffer << ", bytes there " << there << ", claimed "
                                                << claimed);
                selfext::test::TempDir dir;
                Bytes file = patternOf(29 + there);
                Bytes member(file.begin() + 29, file.end());
                auto copy = [&] {
                    for (int i = 0; i < 29; ++i) getByte(inputStream);
                    return copyStored(claimed);
                };
                selfext::test::InProcessDecoded result =
                    selfext::test::decodeInProcess(dir, file, copy, buffer, buffer);
                ASSERT_EQ(result.output, member);
                EXPECT_EQ(result.crc, selfext::crc16(member));
                EXPECT_EQ(result.fetched, static_cast<int32_t>(file.size()));
            }
}

}  // namespace
