// The program file itself: every shipped file starts with it, so its size
// is held to the budget of the shipped files, it is stripped down to what
// the loader maps, and it needs no shared library but the C library.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const size_t kProgramFileBudget = 16252;

template <typename T>
T readAt(const std::vector<uint8_t>& file, size_t offset) {
    T value;
    if (offset + sizeof value > file.size()) throw std::runtime_error("ELF field past the end of the file");
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// The file offset of a virtual address, through the loadable segments.
size_t offsetOf(const std::vector<uint8_t>& file, const Elf64_Ehdr& header, uint64_t address) {
    for (int i = 0; i < header.e_phnum; ++i) {
        auto segment = readAt<Elf64_Phdr>(file, header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address < segment.p_vaddr + segment.p_filesz)
            return static_cast<size_t>(address - segment.p_vaddr + segment.p_offset);
    }
    throw std::runtime_error("address outside every loaded segment");
}

struct ElfFacts {
    std::vector<std::string> needed;
    bool hasSymbolTable = false;
    uint16_t sectionHeaders = 0;
    uint64_t segmentsEnd = 0;  // where the last loaded byte of the file ends
};

ElfFacts readElfFacts(const std::vector<uint8_t>& file) {
    ElfFacts facts;
    auto header = readAt<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    for (int i = 0; i < header.e_shnum; ++i)
        if (readAt<Elf64_Shdr>(file, header.e_shoff + i * sizeof(Elf64_Shdr)).sh_type == SHT_SYMTAB)
            facts.hasSymbolTable = true;
    facts.sectionHeaders = header.e_shnum;
    for (int i = 0; i < header.e_phnum; ++i) {
        auto segment = readAt<Elf64_Phdr>(file, header.e_phoff + i * sizeof(Elf64_Phdr));
        facts.segmentsEnd = std::max<uint64_t>(facts.segmentsEnd, segment.p_offset + segment.p_filesz);
        if (segment.p_type != PT_DYNAMIC) continue;
        std::vector<uint64_t> neededOffsets;
        uint64_t strings = 0;
        for (size_t at = segment.p_offset;; at += sizeof(Elf64_Dyn)) {
            auto entry = readAt<Elf64_Dyn>(file, at);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) neededOffsets.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
        }
        size_t table = offsetOf(file, header, strings);
        for (uint64_t name : neededOffsets)
            facts.needed.emplace_back(reinterpret_cast<const char*>(file.data() + table + name));
    }
    return facts;
}

}  // namespace

TEST(ProgramFile, FitsTheShippedFilesBudgetStrippedAndNeedsOnlyTheCLibrary) {
#ifdef SELFEXT_SANITIZE
    GTEST_SKIP() << "a sanitizer build carries the sanitizers' runtime; the budget is for release builds";
#endif
    std::vector<uint8_t> program = selfext::test::readFileBytes(selfext::test::programPath());
    EXPECT_LE(program.size(), kProgramFileBudget);
    ElfFacts facts = readElfFacts(program);
    EXPECT_FALSE(facts.hasSymbolTable) << "the program file is not stripped";
    EXPECT_EQ(facts.needed, std::vector<std::string>{"libc.so.6"});
    // The section headers and everything else the loader does not map are cut off.
    EXPECT_EQ(facts.sectionHeaders, 0u);
    EXPECT_EQ(program.size(), facts.segmentsEnd);
}
