// drop-section-headers: a build step for the program file.
//
//   drop-section-headers FILE
//
// Every shipped file begins with the program, so every byte of it counts.
// The system's loader reads only the ELF header and the program headers;
// the section header table and the sections outside every segment (section
// names, the compiler's note) are there for linkers and debuggers, and take
// about 1.9 KB of a 16 KB program. This step empties the header's section
// fields and cuts the file where the last segment's bytes end; nothing the
// loader maps is touched. 32-bit and 64-bit little-endian ELF files are
// taken (the program is built for i386, x86-64 and aarch64 Linux); anything
// else is refused untouched, and a file already cut stays as it is.
//
// The step runs on the build machine, also when the program is built for
// another one, so it reads the file's own class rather than assuming the
// machine's.
#include <elf.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

int refuse(const char* path, const char* why) {
    fprintf(stderr, "drop-section-headers: %s: %s\n", path, why);
    return 1;
}

bool readFile(const char* path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The layouts of one ELF class. The build machine's byte order is taken to
// be little-endian like the file's; both classes' fields are read through
// these structures as they stand.
struct Elf32 {
    using Header = Elf32_Ehdr;
    using Segment = Elf32_Phdr;
};
struct Elf64 {
    using Header = Elf64_Ehdr;
    using Segment = Elf64_Phdr;
};

template <typename Class>
int dropSectionHeaders(const char* path, const std::vector<char>& file) {
    using Header = typename Class::Header;
    using Segment = typename Class::Segment;
    Header header;
    if (file.size() < sizeof header) return refuse(path, "too short for an ELF header");
    memcpy(&header, file.data(), sizeof header);
    if (header.e_phentsize != sizeof(Segment)) return refuse(path, "program headers of an unknown size");

    // The loader needs the headers and every segment's bytes; nothing else.
    // Every sum is taken in 64 bits from fields of at most 32 bits in the
    // 32-bit class, and a 64-bit field past the file's size is refused
    // before it is added to.
    uint64_t tableOffset = header.e_phoff;
    uint64_t tableEnd = tableOffset + (uint64_t)header.e_phnum * sizeof(Segment);
    if (tableOffset > file.size() || tableEnd > file.size())
        return refuse(path, "program headers past the end of the file");
    uint64_t end = tableEnd < sizeof header ? sizeof header : tableEnd;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Segment segment;
        memcpy(&segment, file.data() + tableOffset + i * sizeof segment, sizeof segment);
        uint64_t offset = segment.p_offset, size = segment.p_filesz;
        if (offset > file.size() || size > file.size() - offset)
            return refuse(path, "a segment runs past the end of the file");
        if (offset + size > end) end = offset + size;
    }

    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = SHN_UNDEF;
    FILE* out = fopen(path, "r+b");
    if (!out) return refuse(path, "cannot be opened for writing");
    bool written = fwrite(&header, sizeof header, 1, out) == 1;
    if (fclose(out) != 0 || !written || truncate(path, (off_t)end) != 0)
        return refuse(path, "cannot be rewritten");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: drop-section-headers FILE\n");
        return 2;
    }
    const char* path = argv[1];
    std::vector<char> file;
    if (!readFile(path, file)) return refuse(path, "cannot be read");
    if (file.size() < EI_NIDENT || memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_DATA] != ELFDATA2LSB)
        return refuse(path, "not a little-endian ELF file");
    switch (file[EI_CLASS]) {
    case ELFCLASS32: return dropSectionHeaders<Elf32>(path, file);
    case ELFCLASS64: return dropSectionHeaders<Elf64>(path, file);
    default: return refuse(path, "neither a 32-bit nor a 64-bit ELF file");
    }
}
