# How the program file is linked for a POSIX system with ELF files (Linux on
# x86-64, i386 and aarch64). Included by the top CMakeLists.txt once the
# `selfext` target exists. selfext_link_program links it; the tests link a
# build of the same program with a hook in front of its open the same way.
if(SELFEXT_SANITIZE)
  function(selfext_link_program program)
  endfunction()
  return()
endif()
enable_language(ASM)

# Outside the decoders the program's code runs once per member or per
# block at most, and its time is that of the system calls it makes, not of
# its own few instructions: built for the least code (-Oz, where the
# compiler has it) it is 160 bytes smaller, for six instructions more per
# member. The decoders keep their own options.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Oz SELFEXT_COMPILER_HAS_OZ)
if(SELFEXT_COMPILER_HAS_OZ)
  file(GLOB SELFEXT_OUTSIDE_DECODER_SOURCES CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/driver/*.cpp ${PROJECT_SOURCE_DIR}/stream/*.cpp ${PROJECT_SOURCE_DIR}/console/*.cpp
       ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/posix/*.cpp)
  set_source_files_properties(${SELFEXT_OUTSIDE_DECODER_SOURCES} PROPERTIES COMPILE_OPTIONS -Oz)
  # The CRC's fold loops and its bulk entry come out instruction for
  # instruction the same at -Oz as at -Os with gcc 12 on x86-64; what shrinks
  # is what runs once (the table, the folding factors and the cpuid
  # questions): 24 bytes on x86-64.
  # (The loop-pattern switch is gcc's; clang, which the fuzz and sanitizer
  # builds use, has no such option.)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/decode/crc16.cpp PROPERTIES COMPILE_OPTIONS
      "$<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>;-Oz")
endif()

# The section headers, their names and the compiler's note are for linkers
# and debuggers; the loader reads only the program headers. A helper cuts
# them off the linked file. It runs here, on the build machine, so in a
# cross build it is compiled by the build machine's compiler
# (SELFEXT_HOST_CXX) rather than the target's.
set(SELFEXT_DROP_SECTION_HEADERS_SOURCE ${PROJECT_SOURCE_DIR}/tools/elf/drop_section_headers.cpp)
if(CMAKE_CROSSCOMPILING)
  set(SELFEXT_HOST_CXX c++ CACHE STRING "The build machine's C++ compiler, for the build steps that run here")
  set(SELFEXT_DROP_SECTION_HEADERS ${PROJECT_BINARY_DIR}/host/drop-section-headers)
  add_custom_command(
    OUTPUT ${SELFEXT_DROP_SECTION_HEADERS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host
    COMMAND ${SELFEXT_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -o ${SELFEXT_DROP_SECTION_HEADERS}
            ${SELFEXT_DROP_SECTION_HEADERS_SOURCE}
    DEPENDS ${SELFEXT_DROP_SECTION_HEADERS_SOURCE}
    COMMENT "Building drop-section-headers for the build machine"
    VERBATIM)
  add_custom_target(drop-section-headers DEPENDS ${SELFEXT_DROP_SECTION_HEADERS})
else()
  add_executable(drop-section-headers ${SELFEXT_DROP_SECTION_HEADERS_SOURCE})
  set(SELFEXT_DROP_SECTION_HEADERS $<TARGET_FILE:drop-section-headers>)
endif()

# The entry point and the memory functions of each processor, and whether
# the program is a static PIE, loaded at a random address, or linked at a
# fixed one (SELFEXT_STATIC_PIE). A PIE costs the program its dynamic
# section, its relocations and the code that applies them: 464 bytes on
# x86-64, 272 on i386 and 736 on aarch64, which their budgets do not hold.
set(SELFEXT_STATIC_PIE OFF)
if(SELFEXT_TARGET STREQUAL "linux-x86_64")
  set(SELFEXT_ENTRY_ARCH x86_64)
  set(SELFEXT_MEMORY_FUNCTIONS ${PROJECT_SOURCE_DIR}/platform/posix/entry/memcpy_x86_64.S)
elseif(SELFEXT_TARGET STREQUAL "linux-i386")
  set(SELFEXT_ENTRY_ARCH i386)
elseif(SELFEXT_TARGET STREQUAL "linux-aarch64")
  set(SELFEXT_ENTRY_ARCH aarch64)
else()
  message(FATAL_ERROR "selfext: no entry point for ${SELFEXT_TARGET} in platform/posix/entry/")
endif()
if(NOT SELFEXT_MEMORY_FUNCTIONS)
  set(SELFEXT_MEMORY_FUNCTIONS ${PROJECT_SOURCE_DIR}/platform/posix/entry/memory_functions.cpp)
  set_source_files_properties(${SELFEXT_MEMORY_FUNCTIONS} PROPERTIES COMPILE_OPTIONS "-Oz;-fno-tree-loop-distribute-patterns")
endif()
set(SELFEXT_ENTRY_SOURCES ${PROJECT_SOURCE_DIR}/platform/posix/entry/entry_${SELFEXT_ENTRY_ARCH}.S
    ${PROJECT_SOURCE_DIR}/platform/posix/entry/start.cpp ${SELFEXT_MEMORY_FUNCTIONS})

function(selfext_link_program program)
# Link as a C program: nothing of libstdc++ or libgcc_s is needed at run time.
# The size of every shipped file starts with this one, so the layout is
# packed: one text segment (noseparate-code), no RELRO page, which would
# pad the file to a page boundary for a read-only view of a few GOT words,
# and the data right behind the code: with the default common page size
# the linker may start the data on a page of its own to save a page of
# memory, which pads the file with up to 4 KB, and a common page size of 8
# (the data's own alignment) leaves no gap at all. No spare dynamic tags
# either: the empty entries the linker leaves by default are for tools that
# edit the file after linking (prelink), of which the program needs none.
set_target_properties(${program} PROPERTIES LINKER_LANGUAGE C)
# Sections sorted by alignment put the page-aligned buffer pool first in
# the zeroed data and every small record behind it, together on one page:
# start-up touches that page alone, where the pool between them cost a page
# fault more.
target_link_options(${program} PRIVATE -Wl,--gc-sections -Wl,--as-needed -s
    -Wl,-z,noseparate-code -Wl,-z,norelro -Wl,--build-id=none -Wl,--hash-style=gnu
    -Wl,--no-eh-frame-hdr -Wl,-z,common-page-size=8 -Wl,--sort-section=alignment -Wl,--spare-dynamic-tags=0)

add_dependencies(${program} drop-section-headers)
add_custom_command(TARGET ${program} POST_BUILD COMMAND ${SELFEXT_DROP_SECTION_HEADERS} $<TARGET_FILE:${program}>)

# The program links no C library and no start files: it is a static PIE
# with an entry point of its own (platform/posix/entry/), which applies its
# relocations and calls main, and makes its system calls itself. So it runs
# on any Linux of its processor, with glibc, musl or no C library at all,
# and has no interpreter to ask for. From libgcc it takes what the
# processor lacks (64-bit division on i386). Only the program links these
# files: the tools and tests keep the C library's start and functions.
target_sources(${program} PRIVATE ${SELFEXT_ENTRY_SOURCES})
if(SELFEXT_STATIC_PIE)
  # One spare tag: the null entry that ends the dynamic section, which the
  # start's relocation reads up to.
  target_link_options(${program} PRIVATE -nostdlib -static-pie -Wl,-z,noexecstack -Wl,--spare-dynamic-tags=1)
else()
  target_link_options(${program} PRIVATE -nostdlib -static -no-pie -Wl,-z,noexecstack)
endif()
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/posix/entry/start.cpp TARGET_DIRECTORY ${program}
    PROPERTIES COMPILE_DEFINITIONS SELFEXT_STATIC_PIE=$<BOOL:${SELFEXT_STATIC_PIE}>)
target_link_libraries(${program} PRIVATE gcc)
endfunction()
selfext_link_program(selfext)
