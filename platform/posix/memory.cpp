// Free memory and the two long-lived buffer allocations.
#include "platform/platform.h"

#include "platform/posix/system_calls.h"

// The decoders' tables are locals (decoderTableBudget), and the main thread's
// stack grows on demand only up to its soft limit, which a user may have set
// below what they take: the process would then die part way through a member,
// its file half written. Both limits are set to twice the tables' budget (the
// calls above them and the environment share the stack): enough, and within
// any hard limit that allows it. Where the hard limit is lower, the call
// fails, and a stack that cannot hold the tables counts as no memory, so the
// start fails with the allocation message before any file is made. One call
// rather than a look first: a look would be one more call for the file to
// carry.
static const unsigned long stackNeeded = 2 * decoderTableBudget;

uint32_t platformFreeMemory() {
    const KernelLimit stack = {stackNeeded, stackNeeded};
    if (systemSetStackLimit(&stack) != 0) return 0;
    struct sysinfo info;
    if (systemMemoryInfo(&info) != 0) return 0;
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
