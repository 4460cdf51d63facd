/* The MS-DOS program file: a 32-byte MZ header, then the image that DOS
   loads at its load segment (offset 0): code, read-only data, data. Behind
   the image, in memory DOS gives the program but the file does not carry:
   the stack, then everything zero-filled, the decoders' tables among it,
   which may reach past 64 KB (the start-up makes that addressable). The
   memory behind that, up to the end of the program's block, holds the
   buffers (platform/dos/memory.cpp). The file has no relocations: the
   start-up sets every segment register to the load segment itself. */
OUTPUT_FORMAT(binary)
ENTRY(dosStart)

stackBytes = 16384;
mzHeaderBytes = 32;
mzPageBytes = 512;

SECTIONS
{
    /* The header's address is not used; only its place in the file is. */
    .mzheader 0x100000 : AT(0)
    {
        SHORT(0x5A4D)                                      /* "MZ" */
        SHORT((mzHeaderBytes + imageEnd) % mzPageBytes)    /* bytes in the last page, 0 for a whole one */
        SHORT((mzHeaderBytes + imageEnd + mzPageBytes - 1) / mzPageBytes)  /* pages in the file */
        SHORT(0)                                           /* relocations */
        SHORT(mzHeaderBytes / 16)                          /* header paragraphs */
        SHORT((memoryEnd - imageEnd + 15) / 16)            /* paragraphs needed behind the image */
        SHORT(0xFFFF)                                      /* paragraphs wanted: all there are */
        SHORT(0)                                           /* SS, from the load segment */
        SHORT(stackTop)                                    /* SP */
        SHORT(0)                                           /* checksum, unused */
        SHORT(dosStart)                                    /* IP */
        SHORT(0)                                           /* CS, from the load segment */
        SHORT(mzHeaderBytes)                               /* where relocations would be */
        SHORT(0)                                           /* overlay number */
        LONG(0)                                            /* to 32 bytes */
    }

    .text 0 : AT(mzHeaderBytes)
    {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata.start) *(.rodata .rodata.*) }
    .data :
    {
        *(.data.start)
        *(.data .data.*)
        . = ALIGN(4);
        initArrayStart = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        initArrayEnd = .;
    }
    imageEnd = .;

    .stack (NOLOAD) : { . = ALIGN(16); . += stackBytes; }
    stackTop = .;
    ASSERT(stackTop <= 0x10000, "the code, the data and the stack must lie in the first 64 KB")

    .bss (NOLOAD) :
    {
        bssStart = .;
        *(.bss .bss.* COMMON)
        /* The decoders' tables, which take the program past 64 KB; every
           fixed address the code names lies before them. */
        *(.farbss .farbss.*)
        . = ALIGN(16);
        bssEnd = .;
    }
    memoryEnd = .;
    heapStart = .;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.got*) *(.rel*) *(.fini_array*) *(.dtors*) }
}
