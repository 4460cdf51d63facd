// The progress meter's exact console bytes for the sizes where its
// arithmetic turns: below 100, under 1000, at 1000 and just above, and near
// the top of the signed 32-bit range.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "console/console.h"
#include "console/progress_meter.h"
#include "tests/support/entry_points.h"
#include "tests/support/run_program.h"

namespace {

const std::string barText = ".....\b\b\b\b\b";
const std::string halfBlock = "\xE2\x96\x8C\b";
const std::string fullBlock = "\xE2\x96\x88";

// What `body` writes to the console, taken from standard output.
std::string consoleOutput(const std::function<void()>& body) {
    selfext::test::TempDir dir;
    fflush(stdout);
    flushConsole();
    int saved = dup(STDOUT_FILENO);
    int file = open(dir.file("console").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
    body();
    flushConsole();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::vector<uint8_t> bytes = selfext::test::readFileBytes(dir.file("console"));
    return std::string(bytes.begin(), bytes.end());
}

// The bar after `ticks` ticks and the finish.
std::string drawn(int ticks) {
    std::string out = barText;
    for (int t = 1; t <= ticks; ++t) out += t % 2 ? halfBlock : fullBlock;
    out += std::string(ticks / 2, '\b');
    return out;
}

struct CountdownCase {
    const char* name;
    int32_t size;
    int32_t lastRemaining;  // update is called for size - 1 down to this
    int ticks;
};

TEST(ProgressMeter, CountdownDrawsTicksAndFinishReturns) {
    const CountdownCase cases[] = {
        {"size 0", 0, -3, 0},
        {"size 99", 99, 0, 0},
        {"size 500", 500, 0, 5},  // ticks at 400, 300, 200, 100, 0
        {"size 999: step raised to 100", 999, 0, 9},
        {"size 1000, last count 0", 1000, 0, 10},
        {"size 1000, last count 1", 1000, 1, 9},
        {"size 1009, last count 10", 1009, 10, 9},
        {"size 1009, last count 9", 1009, 9, 10},
        {"size 1009, counting past 0", 1009, -500, 10},
    };
    for (const CountdownCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = consoleOutput([&] {
            ProgressMeter meter;
            meter::start(meter, c.size);
            for (int32_t remaining = c.size - 1; remaining >= c.lastRemaining; --remaining) meter::update(meter, remaining);
            meter::finish(meter);
        });
        EXPECT_EQ(out, drawn(c.ticks));
    }
}

TEST(ProgressMeter, OneTickPerUpdateAtMost) {
    std::string out = consoleOutput([] {
        ProgressMeter meter;
        meter::start(meter, 1000);
        meter::update(meter, 0);
        meter::update(meter, 0);
        meter::finish(meter);
    });
    EXPECT_EQ(out, drawn(2));
}

TEST(ProgressMeter, TwoBillionStaysInRange) {
    const int32_t size = 2000000000;
    ProgressMeter meter;
    std::string out = consoleOutput([&] {
        meter::start(meter, size);
        EXPECT_EQ(meter.step, 200000000);
        for (int64_t k = 1; k <= 12; ++k) meter::update(meter, static_cast<int32_t>(size - k * meter.step));
        EXPECT_EQ(meter.ticks, 10);
        // The threshold after the tenth tick, S - 11 steps, times ten.
        EXPECT_EQ(meter.threshold, -2000000000);
        meter::finish(meter);
    });
    EXPECT_EQ(out, drawn(10));
}

}  // namespace
