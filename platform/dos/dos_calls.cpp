// int 21h from the program's 32-bit real-mode code.
#include "platform/dos/dos_calls.h"

// The program's load segment: every address is an offset from its base.
static uint16_t loadSegment() {
    uint16_t segment;
    asm("mov %%cs, %0" : "=r"(segment));
    return segment;
}

FarAddress farAddressOf(const void* address) { return farAddressIn(loadSegment(), (uint32_t)address); }

// In platform/dos/start.S.
extern "C" void setFlatLimits();

// DS for the call, from memory: the six registers of the call take every
// general register there is. A static, so that its address does not move
// with the stack pointer when DS is pushed.
static uint16_t callSegment;

void dosCall(DosRegisters& registers) {
    uint16_t ax = registers.ax, bx = registers.bx, cx = registers.cx, dx = registers.dx;
    uint16_t si = registers.si, di = registers.di;
    bool carry;
    callSegment = registers.ds;
    // DS is the program's own segment again once DOS returns; loaded in real
    // mode it keeps the 4 GB limit that the start-up gave it.
    asm volatile("pushw %%ds\n\t"
                 "mov %[segment], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry)
                 : [segment] "m"(callSegment)
                 : "memory");
    registers.ax = ax;
    registers.bx = bx;
    registers.cx = cx;
    registers.dx = dx;
    registers.carry = carry;
    setFlatLimits();
}
