// The program file itself: every shipped file starts with it, so its size
// is held to the budget of the shipped files, it is stripped down to what
// the kernel maps, and it is a static program: no interpreter, no shared
// library, so that it runs on any Linux of its processor, whatever C
// library that system has, if any. Its stack is not executable.
//
// The budget is the target's: x86-64 and MS-DOS programs are held to the
// shipped files' 16,252 bytes; i386 and aarch64 code takes more room for the
// same program (PIC through a GOT register on i386, fixed four-byte
// instructions on aarch64), so their budgets are what they measured, with
// a little room for growth.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program_target.h"
#include "tests/support/run_program.h"
#include "tools/make/embedded_program.h"

namespace {

using selfext::test::programBudget;

template <typename T>
T readAt(const std::vector<uint8_t>& file, uint64_t offset) {
    T value;
    if (offset > file.size() || sizeof value > file.size() - offset)
        throw std::runtime_error("ELF field past the end of the file");
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// The layouts of one ELF class.
struct Elf32 {
    using Header = Elf32_Ehdr;
    using Segment = Elf32_Phdr;
    using Section = Elf32_Shdr;
    using Dynamic = Elf32_Dyn;
};
struct Elf64 {
    using Header = Elf64_Ehdr;
    using Segment = Elf64_Phdr;
    using Section = Elf64_Shdr;
    using Dynamic = Elf64_Dyn;
};

// The file offset of a virtual address, through the loadable segments.
template <typename Class>
uint64_t offsetOf(const std::vector<uint8_t>& file, const typename Class::Header& header, uint64_t address) {
    for (int i = 0; i < header.e_phnum; ++i) {
        auto segment = readAt<typename Class::Segment>(file, header.e_phoff + i * sizeof(typename Class::Segment));
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address < segment.p_vaddr + segment.p_filesz)
            return address - segment.p_vaddr + segment.p_offset;
    }
    throw std::runtime_error("address outside every loaded segment");
}

struct ElfFacts {
    std::vector<std::string> needed;
    uint16_t type = 0;  // ET_DYN for a static PIE, ET_EXEC at a fixed address
    bool hasInterpreter = false;
    bool executableStack = true;  // no PT_GNU_STACK: the kernel's default on older systems
    bool hasSymbolTable = false;
    uint16_t sectionHeaders = 0;
    uint64_t segmentsEnd = 0;  // where the last loaded byte of the file ends
};

template <typename Class>
ElfFacts readElfFactsOf(const std::vector<uint8_t>& file) {
    using Segment = typename Class::Segment;
    using Dynamic = typename Class::Dynamic;
    ElfFacts facts;
    auto header = readAt<typename Class::Header>(file, 0);
    facts.type = header.e_type;
    for (int i = 0; i < header.e_shnum; ++i)
        if (readAt<typename Class::Section>(file, header.e_shoff + i * sizeof(typename Class::Section)).sh_type ==
            SHT_SYMTAB)
            facts.hasSymbolTable = true;
    facts.sectionHeaders = header.e_shnum;
    for (int i = 0; i < header.e_phnum; ++i) {
        auto segment = readAt<Segment>(file, header.e_phoff + i * sizeof(Segment));
        facts.segmentsEnd = std::max<uint64_t>(facts.segmentsEnd, segment.p_offset + segment.p_filesz);
        if (segment.p_type == PT_INTERP) facts.hasInterpreter = true;
        if (segment.p_type == PT_GNU_STACK) facts.executableStack = (segment.p_flags & PF_X) != 0;
        if (segment.p_type != PT_DYNAMIC) continue;
        std::vector<uint64_t> neededOffsets;
        uint64_t strings = 0;
        for (uint64_t at = segment.p_offset;; at += sizeof(Dynamic)) {
            auto entry = readAt<Dynamic>(file, at);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) neededOffsets.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
        }
        uint64_t table = offsetOf<Class>(file, header, strings);
        for (uint64_t name : neededOffsets)
            facts.needed.emplace_back(reinterpret_cast<const char*>(file.data() + table + name));
    }
    return facts;
}

// The class the file says it has, 32 or 64 bits.
ElfFacts readElfFacts(const std::vector<uint8_t>& file) {
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        throw std::runtime_error("not an ELF file");
    if (file[EI_CLASS] == ELFCLASS32) return readElfFactsOf<Elf32>(file);
    if (file[EI_CLASS] == ELFCLASS64) return readElfFactsOf<Elf64>(file);
    throw std::runtime_error("neither a 32-bit nor a 64-bit ELF file");
}

// What every Linux program file must be: within its target's budget,
// stripped, cut to what the kernel maps, static, with a stack that is not
// executable.
void expectShippableLinuxProgram(const std::string& target, const std::vector<uint8_t>& program) {
    SCOPED_TRACE(target);
    EXPECT_LE(program.size(), programBudget(target));
    ElfFacts facts = readElfFacts(program);
    EXPECT_FALSE(facts.hasSymbolTable) << "the program file is not stripped";
    EXPECT_FALSE(facts.hasInterpreter) << "the program asks for a loader";
    EXPECT_EQ(facts.needed, std::vector<std::string>{});
    EXPECT_FALSE(facts.executableStack);
    // Linked at a fixed address: a static PIE's dynamic section, relocations
    // and the code that applies them take 272 to 736 bytes, which the
    // budgets do not hold (cmake/platforms/posix.cmake, SELFEXT_STATIC_PIE).
    EXPECT_EQ(facts.type, ET_EXEC);
    // The section headers and everything else the loader does not map are cut off.
    EXPECT_EQ(facts.sectionHeaders, 0u);
    EXPECT_EQ(program.size(), facts.segmentsEnd);
}

}  // namespace

TEST(ProgramFile, FitsTheShippedFilesBudgetStrippedAndStatic) {
#ifdef SELFEXT_SANITIZE
    GTEST_SKIP() << "a sanitizer build carries the sanitizers' runtime; the budget is for release builds";
#endif
    std::vector<uint8_t> program = selfext::test::readFileBytes(selfext::test::programPath());
    expectShippableLinuxProgram(selfext::test::ownTarget(), program);
}

// Every program built into selfext-make, this build's own and those that
// scripts/build-targets built for the other systems.
TEST(ProgramFile, EveryBuiltInProgramFitsItsTargetsBudget) {
#ifdef SELFEXT_SANITIZE
    GTEST_SKIP() << "a sanitizer build carries the sanitizers' runtime; the budget is for release builds";
#endif
    for (size_t i = 0; i < selfext::embeddedProgramCount; ++i) {
        const selfext::EmbeddedProgram& program = selfext::embeddedPrograms[i];
        if (program.bytes == nullptr) continue;
        std::vector<uint8_t> bytes(program.bytes, program.bytes + program.size);
        if (std::string(program.target).rfind("linux-", 0) == 0)
            expectShippableLinuxProgram(program.target, bytes);
        else
            EXPECT_LE(bytes.size(), programBudget(program.target)) << program.target;
    }
}
