/* The program's entry point on i386 Linux: the kernel jumps here with the
 * stack it built (platform/posix/entry/start.cpp reads it). */
    .section .text._start,"ax",@progbits
    .globl _start
    .type _start,@function
_start:
    xorl    %ebp, %ebp          /* the outermost frame */
    movl    %esp, %eax          /* the stack as the kernel left it */
    andl    $-16, %esp          /* 16-byte aligned at the call, as the ABI has it */
    subl    $12, %esp
    pushl   %eax
    call    programStart        /* never returns */
    .size _start, .-_start

    .section .note.GNU-stack,"",@progbits
