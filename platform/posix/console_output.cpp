// Standard output as a descriptor.
#include "platform/platform.h"

#include "platform/posix/system_calls.h"

// A terminal is what has terminal attributes (isatty asks the same question).
bool platformConsoleIsTerminal() {
    TerminalMode mode;
    return systemGetTerminalMode(STDOUT_FILENO, &mode) == 0;
}

void platformConsoleWrite(const void* bytes, uint32_t count) {
    // Errors of standard output are not reported: writing simply goes on.
    const char* next = (const char*)bytes;
    while (count != 0) {
        long put = systemWrite(STDOUT_FILENO, next, count);
        if (put <= 0) return;
        next += put;
        count -= (uint32_t)put;
    }
}
