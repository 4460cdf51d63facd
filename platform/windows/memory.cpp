// Free memory and the two long-lived buffer allocations.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

uint32_t platformFreeMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // Without the cap, exactly 4 GiB free would be cut to 0, the answer for a failed query.
    return status.ullAvailPhys > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)status.ullAvailPhys;
}

// Without flags the block's bytes are not zeroed, and a failure returns null.
uint8_t* platformAllocate(uint16_t size) { return (uint8_t*)HeapAlloc(GetProcessHeap(), 0, size); }
