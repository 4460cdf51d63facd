// selfext: extracts the archive joined behind this program into the current
// directory. It reads no arguments and no environment.
#include "driver/program_start.h"
#include "platform/platform.h"

int main() {
    platformStart();
    runProgram();
}
