// Standard output as a descriptor.
#include "platform/platform.h"

#include <termios.h>
#include <unistd.h>

// A terminal is what has terminal attributes (isatty asks the same question).
bool platformConsoleIsTerminal() {
    struct termios attributes;
    return tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

void platformConsoleWrite(const void* bytes, uint32_t count) {
    // Errors of standard output are not reported: writing simply goes on.
    const char* next = (const char*)bytes;
    while (count != 0) {
        ssize_t put = write(STDOUT_FILENO, next, count);
        if (put <= 0) return;
        next += put;
        count -= (uint32_t)put;
    }
}
