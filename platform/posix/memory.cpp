// Free memory and the two long-lived buffer allocations.
#include "platform/platform.h"

#include <stdlib.h>
#include <sys/sysinfo.h>

uint32_t platformFreeMemory() {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return 0;
    unsigned long long bytes = (unsigned long long)info.freeram * info.mem_unit;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bytes;
}

uint8_t* platformAllocate(uint16_t size) { return (uint8_t*)malloc(size); }
