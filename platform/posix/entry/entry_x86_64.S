/* The program's entry point on x86-64 Linux, in place of the C library's
 * start files.
 *
 * The dynamic loader has already set up the C library (its own
 * initialisers run first, environ included) before it jumps here. What the
 * start files would add is not needed: this program has no destructors and
 * no atexit handlers, writes through no stdio buffer and always ends through
 * exit_group. They cost its file 1,212 bytes: the start and
 * transactional-memory glue, the __libc_start_main import with a symbol
 * version of its own, four weak imports and the notes.
 *
 * So the entry runs the program's initialisers (.init_array: the CRC
 * table's) and main, and ends the process with what main returns. There is
 * no .preinit_array to run: only the sanitizers' runtimes bring one, and a
 * sanitizer build keeps the start files. */
#include <sys/syscall.h>

    .section .text._start,"ax",@progbits
    .globl _start
    .type _start,@function
_start:
    xorl    %ebp, %ebp                      /* the outermost frame */
    andq    $-16, %rsp                      /* aligned for the calls, whatever came */
    leaq    __init_array_start(%rip), %rbx  /* callee-saved: kept across the calls */
1:  leaq    __init_array_end(%rip), %rax
    cmpq    %rax, %rbx
    je      2f
    call    *(%rbx)
    addq    $8, %rbx
    jmp     1b
2:  call    main
    movl    %eax, %edi
    movl    $SYS_exit_group, %eax
    syscall
    .size _start, .-_start

    .section .note.GNU-stack,"",@progbits
