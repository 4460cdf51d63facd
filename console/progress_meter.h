// The five-cell progress bar of an LZW member's console line.
//
// The bar measures compressed bytes still unread. Ten ticks fill it: an odd
// tick draws a half block and steps back onto it, an even tick turns it into
// a full block and moves on. No cursor positioning is needed, only the
// backspace. The meter is checked once per decoded code, so its common case
// is a single comparison, which the LZW decoders make inline against the
// threshold, writing the output gathered so far before drawTick draws the
// tick (the tests make it through `meter::update` in tests/support/entry_points.h).
#pragma once
#include <stdint.h>

struct ProgressMeter {
    int32_t step;       // compressed bytes per tick
    int32_t threshold;  // the next tick is due at or below this remaining count
    int16_t ticks;      // ticks shown so far
};

// The smallest step: a member under 1000 bytes ticks every 100 bytes.
static const int32_t meterMinimumStep = 100;
static const int16_t meterTicksPerBar = 10;

// The bar's characters as this console shows them: code page 437's left half
// block (221) and full block (219), in UTF-8 or, on MS-DOS, as the code
// page's own bytes; and the backspace.
static const char meterEmptyBar[] = ".....\b\b\b\b\b";
#if defined(SELFEXT_MSDOS)
static const char meterHalfBlock[] = "\xDD\b";
static const char meterFullBlock[] = "\xDB";
#else
static const char meterHalfBlock[] = "\xE2\x96\x8C\b";
static const char meterFullBlock[] = "\xE2\x96\x88";
#endif

// The meter's operations named by bare verbs, in a namespace of their own
// (meter::start, meter::finish) so that a call says what it acts on.
namespace meter {
void start(ProgressMeter& meter, int32_t compressedSize);
void finish(ProgressMeter& meter);
}  // namespace meter
void drawTick(ProgressMeter& meter);
