// Free memory and the two buffers, and the process's own data in its PSP.
//
// DOS gives the program the largest free block (the header asks for all of
// it). The buffers are carved from the part behind the program's image, its
// stack and its zero-filled data, up to the block's end, which the PSP holds.
#include "platform/platform.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_process.h"

// From the start-up and the linker script.
extern "C" uint16_t pspSegment;
extern "C" char heapStart[];

static const uint16_t pspMemoryTop = 0x02;    // first segment past the block
static const uint16_t pspEnvironment = 0x2C;  // segment of the environment

// A word of memory outside the program's segment.
static uint16_t farWord(uint16_t segment, uint16_t offset) {
    uint16_t word;
    asm volatile("pushw %%es\n\t"
                 "mov %[segment], %%es\n\t"
                 "movw %%es:(%%ebx), %[word]\n\t"
                 "popw %%es"
                 : [word] "=r"(word)
                 : [segment] "r"(segment), "b"((uint32_t)offset)
                 : "memory");
    return word;
}

static uint8_t farByte(uint16_t segment, uint16_t offset) {
    uint16_t word = farWord(segment, offset);
    return (uint8_t)word;
}

static uint8_t* nextFree = (uint8_t*)(((uintptr_t)heapStart + 15) & ~(uintptr_t)15);

// The bytes from nextFree to the end of the program's block.
static uint32_t bytesLeft() {
    FarAddress next = farAddressOf(nextFree);
    uint16_t top = farWord(pspSegment, pspMemoryTop);
    return top > next.segment ? (uint32_t)(top - next.segment) << 4 : 0;
}

uint32_t platformFreeMemory() { return bytesLeft(); }

uint8_t* platformAllocate(uint16_t size) {
    if (size > bytesLeft()) return nullptr;
    uint8_t* block = nextFree;
    nextFree += ((uint32_t)size + 15) & ~(uint32_t)15;
    return block;
}

bool runningProgramPath(char (&path)[dosTrueNameLength]) {
    uint16_t environment = farWord(pspSegment, pspEnvironment);
    if (environment == 0) return false;
    // NAME=VALUE strings, an empty one, a count of further strings (1 from
    // DOS 3 on), then the program's path.
    uint16_t at = 0;
    while (farByte(environment, at) != 0) {
        while (farByte(environment, at) != 0) ++at;
        ++at;
    }
    ++at;
    if (farWord(environment, at) == 0) return false;
    at = (uint16_t)(at + 2);
    unsigned length = 0;
    while (length + 1 < dosTrueNameLength && (path[length] = (char)farByte(environment, at++)) != 0) ++length;
    path[length] = 0;
    return true;
}

bool runningProgramTrueName(char (&result)[dosTrueNameLength]) {
    char path[dosTrueNameLength];
    return runningProgramPath(path) && trueName(path, result);
}
