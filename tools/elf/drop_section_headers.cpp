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
// loader maps is touched. Anything but a 64-bit little-endian ELF file is
// refused untouched; a file already cut stays as it is.
#include <elf.h>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: drop-section-headers FILE\n");
        return 2;
    }
    const char* path = argv[1];
    std::vector<char> file;
    if (!readFile(path, file)) return refuse(path, "cannot be read");

    Elf64_Ehdr header;
    if (file.size() < sizeof header) return refuse(path, "too short for an ELF header");
    memcpy(&header, file.data(), sizeof header);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr))
        return refuse(path, "not a 64-bit little-endian ELF file");

    // The loader needs the headers and every segment's bytes; nothing else.
    uint64_t end = header.e_phoff + (uint64_t)header.e_phnum * sizeof(Elf64_Phdr);
    if (end > file.size()) return refuse(path, "program headers past the end of the file");
    if (end < sizeof header) end = sizeof header;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        memcpy(&segment, file.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_offset + segment.p_filesz > end) end = segment.p_offset + segment.p_filesz;
    }
    if (end > file.size()) return refuse(path, "a segment runs past the end of the file");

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
