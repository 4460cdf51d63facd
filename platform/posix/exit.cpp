// Process end. Alone in this file so that a test or fuzz build can link its
// own platformExit (one that jumps back to the harness) in place of this one.
#include "platform/platform.h"

#include "platform/posix/system_calls.h"

void platformExit(int status) { systemExit(status); }
