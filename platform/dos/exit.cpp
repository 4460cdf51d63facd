// Process end through DOS (function 4Ch), which flushes and closes every
// handle. Alone in this file, as on every system.
#include "platform/platform.h"
#include "platform/dos/dos_calls.h"

void platformExit(int status) {
    DosRegisters registers = {dosFunction(dosExit, (uint8_t)status), 0, 0, 0, 0, 0, 0, false};
    dosCall(registers);
    for (;;) {
    }
}
