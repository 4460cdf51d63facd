// Process end. Alone in this file, as on every system, so that a harness
// can link its own platformExit in place of this one.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void platformExit(int status) { ExitProcess((UINT)status); }
