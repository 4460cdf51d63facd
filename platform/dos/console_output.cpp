// Standard output: handle 1, which DOS gives every program.
#include "platform/platform.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_process.h"

static const int16_t standardOutput = 1;

bool platformConsoleIsTerminal() { return isConsoleOutput(standardOutput); }

void platformConsoleWrite(const void* bytes, uint32_t count) {
    // Errors of standard output are not reported: writing simply goes on.
    const uint8_t* next = (const uint8_t*)bytes;
    while (count != 0) {
        uint16_t part = count > dosLargestTransfer ? dosLargestTransfer : (uint16_t)count;
        uint16_t put = platformWrite(standardOutput, next, part);
        if (put == 0) return;
        next += put;
        count -= put;
    }
}

// Names go to the console as they stand: MS-DOS shows them in its code page,
// under which it also creates the files.
const char* platformShownName(const char* name, char*) { return name; }
