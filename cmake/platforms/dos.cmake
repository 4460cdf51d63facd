# How the program file is built for MS-DOS. Included by the top
# CMakeLists.txt once the `selfext` target exists.
#
# gcc's -m16 writes 32-bit code for real mode, for a 386 or later: each
# instruction with the prefixes that make it take 32-bit operands and
# addresses. What that needs of the build:
# - no C library, no start-up files: platform/dos/start.S starts the
#   program and platform/dos/compiler_support.cpp gives memcpy and its kin;
# - 32-bit addresses in the string instructions: gcc writes them so that
#   they address through 16-bit SI and DI and wrap inside 64 KB, so its
#   assembler is reached through platform/dos/toolchain/as, which adds the
#   prefix; and -mstringop-strategy=loop, so that a block copy is not one
#   long rep movsb that a single fault would leave half done;
# - no SSE (SELFEXT_MSDOS keeps the CRC on its byte table): DOS does not
#   enable the SSE registers, whatever the processor has;
# - the decoders' tables as statics beyond the stack (SELFEXT_MSDOS), which
#   is in the first 64 KB of the program's segment;
# - the bar's cells as code page 437's bytes (SELFEXT_MSDOS).
# The linker script platform/dos/dos.ld lays out the file behind its MZ header.
enable_language(ASM)
set(SELFEXT_DOS_FLAGS -B${PROJECT_SOURCE_DIR}/platform/dos/toolchain/ -m16 -march=i386 -mtune=i386 -ffreestanding -fno-pic -fno-pie -fno-builtin
    -mstringop-strategy=loop -mpreferred-stack-boundary=2 -mno-sse -mno-mmx -fno-jump-tables)
target_compile_options(selfext_core PRIVATE ${SELFEXT_DOS_FLAGS})
target_compile_options(selfext PRIVATE ${SELFEXT_DOS_FLAGS})
target_compile_definitions(selfext_core PUBLIC SELFEXT_MSDOS=1)
target_sources(selfext PRIVATE ${PROJECT_SOURCE_DIR}/platform/dos/start.S)
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/dos/start.S PROPERTIES COMPILE_OPTIONS "-m16")
set_target_properties(selfext PROPERTIES SUFFIX .exe LINKER_LANGUAGE C LINK_DEPENDS ${PROJECT_SOURCE_DIR}/platform/dos/dos.ld)
target_link_options(selfext PRIVATE -m16 -nostdlib -static -no-pie -Wl,-m,elf_i386
    -Wl,-T,${PROJECT_SOURCE_DIR}/platform/dos/dos.ld -Wl,--gc-sections -Wl,--build-id=none)
# Every instruction carries a prefix or two here, so the two LZW decoders
# are built for size like the rest: built for speed they would take the
# program past its budget.
set_source_files_properties(${PROJECT_SOURCE_DIR}/decode/lzw.cpp ${PROJECT_SOURCE_DIR}/decode/adaptive_lzw.cpp
    PROPERTIES COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns")
