// The system calls that are not inline in system_calls.h: open, and the
// return from a signal handler for the signal actions set there.
#include "platform/posix/system_calls.h"

// O_LARGEFILE is what the C library adds on i386 (0 elsewhere): without it
// the kernel refuses a file past 2 GB.
#if defined(__EMSCRIPTEN__)
// The web page's module: the C library's open, and no signal handler.
extern "C" int systemOpen(const char* name, int flags, int mode) { return (int)systemResult(open(name, flags, mode)); }
#else
extern "C" int systemOpen(const char* name, int flags, int mode) {
    return (int)systemCall(SYS_openat, AT_FDCWD, (long)name, flags | O_LARGEFILE, mode);
}

#define SELFEXT_TEXT_OF(value) #value
#define SELFEXT_NUMBER_TEXT(number) SELFEXT_TEXT_OF(number)
// A handler returns here, with the stack pointer at the frame the kernel
// built; rt_sigreturn restores what the signal interrupted.
#if defined(__x86_64__)
#define SELFEXT_SIGNAL_RETURN "movl $" SELFEXT_NUMBER_TEXT(SYS_rt_sigreturn) ", %eax\n syscall\n"
#elif defined(__i386__)
#define SELFEXT_SIGNAL_RETURN "movl $" SELFEXT_NUMBER_TEXT(SYS_rt_sigreturn) ", %eax\n int $0x80\n"
#else
#define SELFEXT_SIGNAL_RETURN "mov x8, #" SELFEXT_NUMBER_TEXT(SYS_rt_sigreturn) "\n svc 0\n"
#endif
asm(".pushsection .text.signalReturn,\"ax\",%progbits\n"
    ".globl signalReturn\n"
    ".hidden signalReturn\n"
    ".type signalReturn,%function\n"
    "signalReturn:\n" SELFEXT_SIGNAL_RETURN
    ".size signalReturn, .-signalReturn\n"
    ".popsection\n");
#endif
