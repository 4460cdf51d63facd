// The words the MS-DOS program hands to DOS where it works them out from
// its own values: the file's date and time as the archive holds them (which
// DOSBox accepts without applying, so no run there can show them), the
// file pointer's signed distance, and a buffer's far address.
#include <gtest/gtest.h>

#include "platform/dos/dos_calls.h"

namespace {

struct TimeCase {
    int16_t handle;
    uint16_t date, time;
};

TEST(DosCalls, TheFileTimeGoesToDosAsTheArchiveHoldsIt) {
    // 2024-06-01 12:34:56; the last moment DOS can name; an impossible
    // date, which DOS is left to judge, as the original program did.
    const TimeCase cases[] = {{5, 0x58C1, 0x645C}, {19, 0xFF9F, 0xBF7D}, {0, 0x0000, 0xFFFF}};
    for (const TimeCase& c : cases) {
        DosRegisters call = setFileDateTimeCall(c.handle, c.date, c.time);
        EXPECT_EQ(call.ax, 0x5701);
        EXPECT_EQ(call.bx, c.handle);
        EXPECT_EQ(call.cx, c.time);
        EXPECT_EQ(call.dx, c.date);
    }
}

TEST(DosCalls, TheMoveCarriesItsSignedDistanceInCxDx) {
    struct MoveCase {
        uint8_t origin;
        int32_t delta;
        uint16_t ax, cx, dx;
    };
    const MoveCase cases[] = {{fromHere, 0, 0x4201, 0, 0},
                              {fromHere, -2, 0x4201, 0xFFFF, 0xFFFE},
                              {fromFileStart, 0x12345678, 0x4200, 0x1234, 0x5678},
                              {fromFileEnd, INT32_MIN, 0x4202, 0x8000, 0x0000}};
    for (const MoveCase& c : cases) {
        DosRegisters call = movePointerCall(7, c.origin, c.delta);
        EXPECT_EQ(call.ax, c.ax) << c.delta;
        EXPECT_EQ(call.bx, 7);
        EXPECT_EQ(call.cx, c.cx) << c.delta;
        EXPECT_EQ(call.dx, c.dx) << c.delta;
    }
}

TEST(DosCalls, AFarAddressLeavesAWholeTransferInsideItsSegment) {
    for (uint32_t offset : {0u, 15u, 16u, 0xFFFFu, 0x10000u, 0x3F0B7u}) {
        FarAddress at = farAddressIn(0x1234, offset);
        EXPECT_EQ(at.segment * 16u + at.offset, 0x12340u + offset) << offset;
        EXPECT_LE(at.offset + uint32_t{dosLargestTransfer}, 0x10000u) << offset;
    }
}

}  // namespace
