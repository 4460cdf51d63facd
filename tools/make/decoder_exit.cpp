// selfext-make's platformExit, in place of the program's platform/posix/exit.cpp
// (a static library member is linked only when nothing else defines its
// symbol). The program's decoders take the exit only when a write fails;
// run by the tool, that ends one member: control goes back to the decoding
// call that armed decoderExit, with the failed write's errno. Anywhere else
// the exit is the program's own.
#include <unistd.h>

#include <cerrno>
#include <csetjmp>

#include "platform/platform.h"
#include "tools/make/member_check.h"

void platformExit(int status) {
    int writeError = errno;
    if (selfext::decoderExit != nullptr) {
        selfext::decoderExitErrno = writeError;
        std::longjmp(*selfext::decoderExit, 1);
    }
    _exit(status);
}
