// Which file the running program is. Alone in this file so that a fuzz
// build, whose process is the fuzzer and not the program, can link its own
// answer in place of this one.
#include "platform/platform.h"

bool platformIsRunningProgram(int16_t handle) {
    // Opened and asked through the handle, not looked up by name: valgrind
    // and qemu-user redirect this open to the program they run, while a
    // stat of the link would give their own binary.
    return platformFileAtName("/proc/self/exe", handle) != otherFile;
}
