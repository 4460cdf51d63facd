/* The program's entry point on aarch64 Linux: the kernel jumps here with the
 * stack it built (platform/posix/entry/start.cpp reads it), 16-byte aligned. */
    .section .text._start,"ax",%progbits
    .globl _start
    .type _start,%function
_start:
    mov     x29, #0             /* the outermost frame */
    mov     x30, #0
    mov     x0, sp              /* the stack as the kernel left it */
    bl      programStart        /* never returns */
    .size _start, .-_start

    .section .note.GNU-stack,"",%progbits
