// The running program's own file, whatever its name and wherever it lies,
// for a file made to run under any name. Linux names it /proc/self/exe, and
// the command it was started by /proc/self/cmdline; an emulator (qemu-user)
// and valgrind answer both for the program they run.
#include "platform/platform.h"

RunningProgram platformOpenRunningProgram() {
    // The name shown is the one the program was started under: the last
    // component of the command's first word, with which /proc/self/cmdline
    // begins, as Windows and MS-DOS give the path a program was started by.
    // A symbolic link is shown by its own name, though the file read is the
    // one it leads to. The link's target (readlink) was rejected: it would
    // name another file than the one typed, and where the system calls go
    // through the C library it is an import of its own, 40 bytes more than
    // these three calls on aarch64. A first word longer than the buffer is
    // cut; the byte behind the buffer's end stays the zero that ends it (the
    // program asks once). Where the open fails, the read and the close of
    // its -1 fail too and leave the buffer empty.
    static char startedAs[4096 + 1];
    int16_t commandLine = platformOpenRead("/proc/self/cmdline");
    platformRead(commandLine, startedAs, sizeof startedAs - 1);
    platformClose(commandLine);
    RunningProgram running = {platformOpenRead("/proc/self/exe"), nullptr};
    const char* last = startedAs;
    for (const char* at = startedAs; *at != 0; ++at)
        if (*at == '/') last = at + 1;
    if (running.handle >= 0 && *last != 0) running.name = last;
    return running;
}
