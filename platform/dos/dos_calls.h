// MS-DOS system calls (int 21h) as one record of registers in and out.
//
// Every service of the MS-DOS layer goes through dosCall, so that a test on
// the build machine can put its own dosCall in place of this one and check
// the words each service hands to DOS.
#pragma once
#include <stdint.h>

struct DosRegisters {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t ds;  // the segment of DS:DX or DS:SI for the calls that take an address
    bool carry;   // set by DOS on failure; AX then holds the error code
};

// Issues int 21h with AX, BX, CX, DX, SI, DI and DS from `registers`, and ES
// at the program's own segment; gives back AX, BX, CX and DX as DOS left
// them and the carry flag.
void dosCall(DosRegisters& registers);

// A program address as DOS takes it: a segment and an offset under 16, so
// that a block of up to 65520 bytes at the address lies in the segment.
struct FarAddress {
    uint16_t segment, offset;
};
FarAddress farAddressOf(const void* address);

// The largest block one read or write is given, so that its far address
// never runs past its segment.
static const uint16_t dosLargestTransfer = 0xFFF0;

// The function numbers (AH) used here.
static const uint8_t dosReadKeyNoEcho = 0x08;
static const uint8_t dosCreateTruncating = 0x3C;
static const uint8_t dosOpen = 0x3D;
static const uint8_t dosClose = 0x3E;
static const uint8_t dosRead = 0x3F;
static const uint8_t dosWrite = 0x40;
static const uint8_t dosMovePointer = 0x42;
static const uint8_t dosDeviceControl = 0x44;
static const uint8_t dosExit = 0x4C;
static const uint8_t dosFileDateTime = 0x57;
static const uint8_t dosCreateNew = 0x5B;
static const uint8_t dosTrueName = 0x60;

inline uint16_t dosFunction(uint8_t function, uint8_t low = 0) { return (uint16_t)(function << 8 | low); }

// The calls whose words are worked out from the program's values, here so
// that the tests check them on the build machine: DOSBox, for one, takes a
// file's date and time without applying them.

// Function 5701h gives the file behind `handle` a date and time, in the
// words the archive holds: CX the time, DX the date.
inline DosRegisters setFileDateTimeCall(int16_t handle, uint16_t date, uint16_t time) {
    return DosRegisters{dosFunction(dosFileDateTime, 0x01), (uint16_t)handle, time, date, 0, 0, 0, false};
}

// Function 42h moves the file pointer by the signed distance CX:DX from
// the origin in AL; DX:AX is then the new position.
static const uint8_t fromFileStart = 0, fromHere = 1, fromFileEnd = 2;

inline DosRegisters movePointerCall(int16_t handle, uint8_t origin, int32_t delta) {
    return DosRegisters{dosFunction(dosMovePointer, origin), (uint16_t)handle, (uint16_t)((uint32_t)delta >> 16),
                        (uint16_t)delta, 0, 0, 0, false};
}

// The far address of `offset` bytes past the start of `segment`.
inline FarAddress farAddressIn(uint16_t segment, uint32_t offset) {
    return FarAddress{(uint16_t)(segment + (offset >> 4)), (uint16_t)(offset & 15)};
}
