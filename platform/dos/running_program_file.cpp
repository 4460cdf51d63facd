// The running program's own file, whatever its name and wherever it lies,
// for a file made to run under any name: DOS 3 and later put the program's
// path behind the environment's strings. DOS 2 puts none there, and the
// program falls back to its stored name.
#include "platform/platform.h"
#include "platform/dos/dos_process.h"

RunningProgram platformOpenRunningProgram() {
    // Opened by platformOpenRead, which notes its true name: a member under
    // the program's own name is then known as the program's file.
    static char path[dosTrueNameLength];
    RunningProgram running = {-1, nullptr};
    if (!runningProgramPath(path)) return running;
    running.handle = platformOpenRead(path);
    if (running.handle < 0) return running;
    running.name = path;
    for (const char* at = path; *at != 0; ++at)
        if (*at == '\\' || *at == '/' || *at == ':') running.name = at + 1;
    return running;
}
