// Platform replacements for the slow-input measurement: the console is
// discarded (the progress bars of thousands of runs would only be noise),
// and an exit of the program is a fault of the measured run, reported as
// such rather than ending the measurement quietly.
#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

bool platformConsoleIsTerminal() { return false; }

void platformConsoleWrite(const void*, uint32_t) {}

void platformExit(int status) {
    fprintf(stderr, "the measured decoder ended the program (status %d)\n", status);
    abort();
}
