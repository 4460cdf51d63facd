// Free memory and the two long-lived buffer allocations.
#include "platform/platform.h"

#include <sys/sysinfo.h>

uint32_t platformFreeMemory() {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return 0;
    unsigned long long bytes = (unsigned long long)info.freeram * info.mem_unit;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bytes;
}

// The two buffers are cut from one block of zeroed storage, which costs the
// file nothing and the process only the pages it touches: no heap is set up
// (the C library's first allocation takes a system call for random bytes
// and two to move the break, a good share of the program's start-up).
// Each block starts on a page: the kernel copies whole pages to and from
// it on every read and write, the fastest case of its copy.
static const uint32_t blockAlign = 4096;
static const uint32_t poolSize = 2u * (65535u + blockAlign);
alignas(blockAlign) static uint8_t pool[poolSize];
static uint32_t poolUsed;

uint8_t* platformAllocate(uint16_t size) {
    if (poolSize - poolUsed < size) return nullptr;
    uint8_t* block = pool + poolUsed;
    poolUsed = (poolUsed + size + blockAlign - 1) & ~(blockAlign - 1);
    return block;
}
