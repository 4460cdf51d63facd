// Standard output as a descriptor.
#include "platform/platform.h"

#include <errno.h>
#include <unistd.h>

bool platformConsoleIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void platformConsoleWrite(const void* bytes, uint32_t count) {
    // Errors of standard output are not reported: writing simply goes on.
    const char* next = (const char*)bytes;
    while (count != 0) {
        ssize_t put = write(STDOUT_FILENO, next, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        next += put;
        count -= (uint32_t)put;
    }
}
