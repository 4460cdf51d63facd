// selfext-make's console and exit, in place of the program's
// platform/posix/console_output.cpp and exit.cpp (a static library member is
// linked only when nothing else defines its symbols; the tool's modules are
// linked in whole). The tool runs the program's decoders for its checks and
// extractions, and their console text (the progress bar) is not the tool's:
// it is discarded. The decoders take the exit only when a write fails; run
// by the tool, that ends one member: control goes back to the decoding call
// that armed decoderExit, with the failed write's error number (the
// platform layer's calls go to the kernel directly and set no errno).
// Anywhere else the exit is the program's own.
#include <unistd.h>

#include <csetjmp>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"
#include "tools/make/member_check.h"

bool platformConsoleIsTerminal() { return false; }

void platformConsoleWrite(const void*, uint32_t) {}

void platformExit(int status) {
    if (selfext::decoderExit != nullptr) {
        selfext::decoderExitErrno = lastWriteError;
        std::longjmp(*selfext::decoderExit, 1);
    }
    _exit(status);
}
