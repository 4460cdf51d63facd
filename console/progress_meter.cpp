#include "console/progress_meter.h"

#include "console/console.h"

void meter::start(ProgressMeter& meter, int32_t compressedSize) {
    meter.step = compressedSize / meterTicksPerBar;
    if (meter.step < meterMinimumStep) meter.step = meterMinimumStep;
    // Sizes of 2^31 or more arrive negative; held in 64 bits the first
    // threshold cannot wrap round to a positive value that would tick.
    int64_t first = (int64_t)compressedSize - meter.step;
    meter.threshold = first < INT32_MIN ? INT32_MIN : (int32_t)first;
    meter.ticks = 0;
    writeText(meterEmptyBar);
}

void drawTick(ProgressMeter& meter) {
    meter.threshold -= meter.step;
    meter.ticks++;
    writeText(meter.ticks & 1 ? meterHalfBlock : meterFullBlock);
    // After the last tick the threshold is pushed far below any remaining
    // count (it is already negative), so no eleventh tick is ever drawn.
    // Computed in 64 bits: it equals the 32-bit product for every size the
    // meter covers and cannot overflow for sizes beyond them.
    if (meter.ticks == meterTicksPerBar) {
        int64_t pushed = (int64_t)meter.threshold * 10;
        meter.threshold = pushed < INT32_MIN ? INT32_MIN : (int32_t)pushed;
    }
}

void meter::finish(ProgressMeter& meter) {
    while (meter.ticks > 1) {
        writeChar('\b');
        meter.ticks -= 2;
    }
}
