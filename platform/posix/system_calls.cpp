// The return from a signal handler, for the signal actions that
// system_calls.h sets through the kernel itself.
#include "platform/posix/system_calls.h"

#if SELFEXT_RAW_SYSTEM_CALLS
#define SELFEXT_TEXT_OF(value) #value
#define SELFEXT_NUMBER_TEXT(number) SELFEXT_TEXT_OF(number)
// A handler returns here, with the stack pointer at the frame the kernel
// built; rt_sigreturn restores what the signal interrupted.
asm(".pushsection .text.signalReturn,\"ax\",@progbits\n"
    ".globl signalReturn\n"
    ".hidden signalReturn\n"
    ".type signalReturn,@function\n"
    "signalReturn:\n"
    "    movl $" SELFEXT_NUMBER_TEXT(SYS_rt_sigreturn) ", %eax\n"
    "    syscall\n"
    ".size signalReturn, .-signalReturn\n"
    ".popsection\n");
#endif
