// A write that fails in the middle of an LZW member: the console line must
// show the progress bar as far as it had come when the failing write was
// due, that is when the byte that no longer fits the output buffer was
// decoded, however the decoder gathers its output before writing it.
//
// The members are streams of literal codes only, put together here from the
// format's rules, so that code i gives output byte i and the compressed
// bytes fetched after each code, and with them every tick of the meter,
// follow from the code count alone. The member's length is chosen so that a
// tick falls just after the byte that overflows the buffer: a decoder that
// drew it before writing the buffer back would show one cell too many.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bit_stream.h"
#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tools/pack/archive.h"

using namespace selfext;
using namespace selfext::test;
using Bytes = std::vector<uint8_t>;

namespace {

// The program's output buffer on any machine with memory to spare: its
// first write-back is due when byte testBufferSize (counted from 0) is decoded.
const size_t testBufferSize = 65000;
const long fileSizeLimitBytes = 1000;
// A tick is wanted within this many codes after the overflowing byte:
// before the decoders next pass their gathered output on by themselves
// (the LZW window slides at 64 KB, the staging buffer passes every 2 KB).
const size_t tickSpan = 512;
// Codes that follow that tick at the least: it falls well inside the member.
const size_t tailCodes = 4096;

// Byte i of the member: never the run marker, so that method 10's run-length
// stage passes every byte as it is.
uint8_t byteOf(size_t i) {
    uint8_t byte = static_cast<uint8_t>(i * 7 + i / 251);
    return byte == 0x90 ? 0x91 : byte;
}
size_t bytesFor(size_t bits) { return (bits + 7) / 8; }

// Method 9: code i is the literal byteOf(i). Every code after the first
// takes an entry slot from 257 on, so code c (from 1 on) is read with 256 + c
// slots taken; the width grows from 9 bits once they pass 2^width - 1, each
// time after a whole number of 8-code chunks, and stays at 13. A chunk of 8
// codes is `width` bytes, fetched whole when its first code is read.
struct Method9 {
    static unsigned widthOf(size_t code) {
        unsigned width = 9;
        while (width < 13 && 256 + code > (1u << width) - 1) ++width;
        return width;
    }
    // The bits of codes 0 to count - 1; 8 codes of a width make whole bytes.
    static size_t bitsOf(size_t count) {
        size_t bits = 0, code = 0;
        for (unsigned width = 9; width < 13 && code < count; ++width) {
            size_t end = (1u << width) - 256;  // the first code of the next width
            size_t upTo = end < count ? end : count;
            bits += (upTo - code) * width;
            code = upTo;
        }
        return bits + (count - code) * 13;
    }
    static Bytes stream(size_t codes) {
        BitStream out;
        for (size_t i = 0; i < codes; ++i) out.put(byteOf(i), widthOf(i));
        return out.bytes();
    }
    static size_t size(size_t codes) { return bytesFor(bitsOf(codes)); }
    // Bytes fetched once code `code` has been read: its whole chunk.
    static size_t fetchedAfter(size_t code, size_t codes) {
        size_t chunkEnd = (code / 8 + 1) * 8;
        return bytesFor(bitsOf(chunkEnd < codes ? chunkEnd : codes));
    }
    // The meter is checked after code i (from 1 on) once code i + 1 is read.
    static size_t readAtCheck(size_t code) { return code + 1; }
};

// Method 10: literal mode throughout (no phrase code is ever sent). The
// first byte's bit 0 is never read, the first literal is 8 bits and every
// later one a 0 flag bit and 8; a byte is fetched when a bit is needed.
struct Method10 {
    static Bytes stream(size_t codes) {
        BitStream out;
        out.put(0, 1);
        out.put(byteOf(0), 8);
        for (size_t i = 1; i < codes; ++i) {
            out.put(0, 1);
            out.put(byteOf(i), 8);
        }
        return out.bytes();
    }
    static size_t size(size_t codes) { return bytesFor(9 * codes); }
    static size_t fetchedAfter(size_t code, size_t) { return bytesFor(9 * (code + 1)); }
    // The meter is checked after code i (from 1 on), the last one read.
    static size_t readAtCheck(size_t code) { return code; }
};

struct Plan {
    size_t codes = 0;
    int ticksShown = 0;
};

// The meter draws tick j (1 to 10) at the first check where the bytes
// fetched reach j steps (a check fetches far less than a step, so no two
// ticks fall on one check). Gives the code after which each tick is drawn.
template <typename Method>
std::vector<size_t> tickCodes(size_t codes) {
    size_t size = Method::size(codes);
    size_t step = size / 10 < 100 ? 100 : size / 10;
    std::vector<size_t> ticks;
    for (size_t j = 1; j <= 10; ++j) {
        size_t low = 1, high = codes;  // the first code in [1, codes) whose check ticks, or codes
        while (low < high) {
            size_t middle = (low + high) / 2;
            size_t fetched = Method::fetchedAfter(Method::readAtCheck(middle), codes);
            if ((fetched < size ? fetched : size) >= j * step)
                high = middle;
            else
                low = middle + 1;
        }
        if (low == codes) break;
        ticks.push_back(low);
    }
    return ticks;
}

// A member length that puts a tick within tickSpan codes after the
// overflowing byte, and the ticks drawn before that byte.
template <typename Method>
Plan planFor() {
    for (size_t codes = testBufferSize + tailCodes; codes < 4 * testBufferSize; ++codes) {
        int shown = 0;
        bool tickJustAfter = false;
        for (size_t code : tickCodes<Method>(codes)) {
            if (code < testBufferSize)
                ++shown;
            else if (code < testBufferSize + tickSpan)
                tickJustAfter = true;
        }
        if (tickJustAfter && shown > 0) return Plan{codes, shown};
    }
    return Plan{};
}

std::string barOf(int ticks) {
    std::string bar;
    for (int t = 1; t <= ticks; ++t) bar += t % 2 ? "\xE2\x96\x8C\b" : "\xE2\x96\x88";
    return bar;
}

struct DiskFullCase {
    const char* label;
    uint8_t method;
    Plan plan;
    Bytes (*stream)(size_t codes);
    size_t (*size)(size_t codes);
};

TEST(LzwDiskFull, TheBarStopsWhereTheFailingWriteWasDue) {
    const DiskFullCase cases[] = {
        {"method 9", 9, planFor<Method9>(), Method9::stream, Method9::size},
        {"method 10", 10, planFor<Method10>(), Method10::stream, Method10::size},
    };
    for (const DiskFullCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_GT(c.plan.codes, 0u) << "no member length puts a tick just after the overflowing byte";
        Bytes data(c.plan.codes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = byteOf(i);
        TempDir dir;
        Bytes stream = c.stream(c.plan.codes);
        ASSERT_EQ(stream.size(), c.size(c.plan.codes));  // the fetch counts above assume this length
        makeJoined(dir.path(), writeArchive({packedMember("BIG.DAT", c.method, data, stream)}));
        RunOptions options;
        options.workDirectory = dir.path();
        options.timeoutSeconds = 60;
        options.fileSizeLimit = fileSizeLimitBytes;
        RunResult result = runProgram(options);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 1);
        // An LZW member's line shows the empty bar twice: once from the
        // member's line, once from the meter.
        EXPECT_EQ(result.output, bannerLine() + "Extracting BIG.DAT - " + emptyBar + emptyBar + barOf(c.plan.ticksShown) +
                                     "Disk full or disk error" + consoleLineEnd);
        EXPECT_EQ(readFileBytes(dir.file("BIG.DAT")), Bytes(data.begin(), data.begin() + fileSizeLimitBytes));
    }
}

}  // namespace
