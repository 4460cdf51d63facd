# Where the MS-DOS program starts: the processor checks, flat addressing,
# the zeroed data, the static constructors, then main.
#
# The program is 32-bit code that gcc (-m16) writes for real mode: every
# address is a 32-bit offset from one base, the program's load segment, in
# CS, DS, ES and SS alike. The code, the data and the stack lie in the first
# 64 KB; the decoders' tables and the buffers lie beyond, and real mode
# reaches past 64 KB only where the segment limits have been raised to 4 GB
# (flat real mode): the start-up enters protected mode for a moment, loads
# DS, ES, FS and GS from a 4 GB data descriptor and returns. Only a 386 or
# later runs the program, and only in real mode: in virtual-8086 mode
# (EMM386, a Windows DOS box) the limits cannot be raised, and the program
# says so and ends with status 1 instead of faulting on its first table.
#
# Up to the 386 check, only 8086 instructions are used, so that an older
# processor gets its message too.
        .code16
        .section .text.start, "ax"
        .globl  dosStart
dosStart:
        # DOS starts the program with DS and ES at its PSP.
        mov     %ds, %bx
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %bx, pspSegment

        # A 386 or later: the 8086 keeps flag bits 12-15 set, the 286 keeps
        # them clear in real mode; a 386 lets them be changed.
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      notA386
        mov     $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0xF000, %ax
        jz      notA386

        # Real mode or virtual-8086 mode: the machine status word's PE bit
        # is set in the latter.
        smsw    %ax
        test    $1, %al
        jnz     inV86Mode

        # One stack for the program and its interrupts, in its own segment.
        mov     %cs, %ax
        cli
        mov     %ax, %ss
        movl    $stackTop, %esp
        sti
        mov     %ax, %es

        # Flat real mode. The descriptor table's linear address is the
        # load segment's base plus its offset.
        movzwl  %ax, %eax
        shll    $4, %eax
        addl    $flatGdt, %eax
        movl    %eax, flatGdtRegister + 2
        calll   setFlatLimits

        # DOS does not clear the memory behind the file's image.
        cld
        movl    $bssStart, %edi
        movl    $bssEnd, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        addr32 rep stosb

        # The static constructors (the CRC table), then the program.
        movl    $initArrayStart, %ebx
3:      cmpl    $initArrayEnd, %ebx
        jae     4f
        calll   *(%ebx)
        addl    $4, %ebx
        jmp     3b
4:      calll   main
        mov     $0x4C01, %ax
        int     $0x21

# Raises the limits of DS, ES, FS and GS to 4 GB and leaves them at the
# load segment. Called at start and again after every DOS call: a driver
# that switches to protected mode on its own (a disk cache moving blocks
# through extended memory, say) may bring the limits back to 64 KB.
        .globl  setFlatLimits
setFlatLimits:
        pushfl
        pushl   %eax
        pushl   %ebx
        cli
        lgdtl   %cs:flatGdtRegister
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     1f
1:      mov     $flatDataSelector, %bx
        mov     %bx, %ds
        mov     %bx, %es
        mov     %bx, %fs
        mov     %bx, %gs
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     2f
        # Back in real mode: the segments' bases are set anew from the load
        # segment, their 4 GB limits stay.
2:      mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %fs
        mov     %ax, %gs
        popl    %ebx
        popl    %eax
        popfl
        retl

notA386:
        mov     $notA386Message, %dx
        jmp     refuse
inV86Mode:
        mov     $v86Message, %dx
refuse:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

        .section .rodata.start, "a"
notA386Message:
        .ascii  "This program needs a 386 or later processor.\r\n$"
v86Message:
        .ascii  "This program cannot run in virtual 8086 mode (EMM386, a Windows DOS box).\r\n$"

        .balign 8
        # A null descriptor, then data: base 0, limit 4 GB in pages,
        # present, writable.
flatGdt:
        .quad   0
        .quad   0x008F92000000FFFF
        .set    flatDataSelector, 8

        .section .data.start, "aw"
        # The table's size less 1 and its linear address, filled in at start.
        .balign 4
flatGdtRegister:
        .word   16 - 1
        .long   0
        .globl  pspSegment
pspSegment:
        .word   0
