/* memcpy for the program on x86-64 Linux, in place of the C library's.
 *
 * The code built for size copies a stretch of unknown length with
 * `rep movsb` inline; only the decoders built for speed call memcpy, for a
 * window slide of 32 KB once in some 80 KB of output. The string move does
 * that as fast as the library's vector loop on any processor with fast
 * string moves (ERMSB, since 2012), and the import with its own symbol
 * version cost the file about a hundred bytes. A short copy in a hot loop
 * would pay the string move's start-up: write such a copy with a length
 * the compiler knows, so that it becomes a few moves inline.
 *
 * Hidden: the C library and the loader keep their own memcpy. */
    .section .text.memcpy,"ax",@progbits
    .globl memcpy
    .hidden memcpy
    .type memcpy,@function
memcpy:                       /* rdi: to, rsi: from, rdx: count; gives to */
    movq    %rdi, %rax
    movq    %rdx, %rcx
    rep movsb                 /* the direction flag is clear at every call */
    ret
    .size memcpy, .-memcpy

    .section .note.GNU-stack,"",@progbits
