/* The program's entry point on x86-64 Linux: the kernel jumps here with the
 * stack it built (platform/posix/entry/start.cpp reads it). */
    .section .text._start,"ax",@progbits
    .globl _start
    .type _start,@function
_start:
    xorl    %ebp, %ebp          /* the outermost frame */
    movq    %rsp, %rdi          /* the stack as the kernel left it */
    andq    $-16, %rsp          /* aligned for the call, whatever came */
    call    programStart        /* never returns */
    .size _start, .-_start

    .section .note.GNU-stack,"",@progbits
