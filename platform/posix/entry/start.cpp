// The program's start on Linux, in place of the C library's, which the
// program does not link: it makes its system calls itself
// (platform/posix/system_calls.h) and needs nothing the library sets up.
//
// The entry of each system (entry_ARCH.S) hands over the stack the kernel
// built: the argument count, the arguments, a null, the environment, a
// null. The program is a static PIE, loaded anywhere: before anything reads
// a pointer stored in its data (the initialisers' table, the GOT), the
// relative relocations the linker left are applied here, the work the C
// library's start does for a static PIE. Then environ is set, the
// initialisers run (the CRC table's) and main, and the process ends with
// what main returns. There is no .preinit_array and no destructor to run.
#include <elf.h>
#include <stdint.h>
#include <unistd.h>

#include "platform/posix/system_calls.h"

#define SELFEXT_HIDDEN __attribute__((visibility("hidden")))

char** environ;

#if defined(__i386__)
using DynamicEntry = Elf32_Dyn;
#else
using DynamicEntry = Elf64_Dyn;
#endif

extern "C" {
extern const DynamicEntry _DYNAMIC[] SELFEXT_HIDDEN;
extern const char __ehdr_start[] SELFEXT_HIDDEN;  // the ELF header: where the file is loaded
extern void (*const __init_array_start[])() SELFEXT_HIDDEN;
extern void (*const __init_array_end[])() SELFEXT_HIDDEN;
[[noreturn]] void programStart(uintptr_t* stack) SELFEXT_HIDDEN;
}
int programMain() asm("main");

namespace {

// The relocations of one kind, the only one a static PIE without imports
// has: the load address plus an addend, kept in the place itself on i386
// (REL) and in the entry elsewhere (RELA).
#if defined(__i386__)
using Relocation = Elf32_Rel;
const long tableTag = DT_REL, tableSizeTag = DT_RELSZ;
const uint32_t relativeType = R_386_RELATIVE;
inline uint32_t relocationType(uint32_t info) { return ELF32_R_TYPE(info); }
#else
inline uint32_t relocationType(uint64_t info) { return ELF64_R_TYPE(info); }
using Relocation = Elf64_Rela;
const long tableTag = DT_RELA, tableSizeTag = DT_RELASZ;
#if defined(__x86_64__)
const uint32_t relativeType = R_X86_64_RELATIVE;
#else
const uint32_t relativeType = R_AARCH64_RELATIVE;
#endif
#endif

[[maybe_unused]] void relocate() {
    uintptr_t base = (uintptr_t)__ehdr_start, table = 0, size = 0;
    for (const DynamicEntry* entry = _DYNAMIC; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == tableTag) table = entry->d_un.d_ptr;
        if (entry->d_tag == tableSizeTag) size = entry->d_un.d_val;
    }
    const Relocation* relocation = (const Relocation*)(base + table);
    for (; size >= sizeof *relocation; size -= sizeof *relocation, ++relocation) {
        if (relocationType(relocation->r_info) != relativeType) continue;
        uintptr_t* place = (uintptr_t*)(base + relocation->r_offset);
#if defined(__i386__)
        *place += base;
#else
        *place = base + relocation->r_addend;
#endif
    }
}

}  // namespace

void programStart(uintptr_t* stack) {
#if SELFEXT_STATIC_PIE
    relocate();
#endif
    // No load of relocated data may move above the relocation.
    asm volatile("" ::: "memory");
    environ = (char**)(stack + 1 + stack[0] + 1);
    for (void (*const* initialiser)() = __init_array_start; initialiser != __init_array_end; ++initialiser)
        (*initialiser)();
    systemExit(programMain());
}
