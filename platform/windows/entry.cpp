// Where the process starts. The program takes nothing from the command line
// or the environment, so it needs none of the C runtime's start-up: the
// system's entry point goes straight to main, and the program file carries
// no start-up code it does not use.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main();

// gcc for Windows calls __main at the top of main to run the static
// constructors; the C runtime's own version also registers the destructors
// with atexit, which a process that always ends in ExitProcess never needs.
// The linker's list holds a count or -1, the constructors, and a null.
extern "C" void (*__CTOR_LIST__[])();

extern "C" void __main() {
    for (void (**constructor)() = __CTOR_LIST__ + 1; *constructor != nullptr; ++constructor) (*constructor)();
}

extern "C" void windowsEntry() { platformExit(main()); }
