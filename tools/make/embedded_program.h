// The programs built into selfext-make: one entry for every target it knows,
// with the bytes of the program built for it, or none where that program
// was not built. Generated at build time from the program files, so the
// tool needs no program file of its own at run time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selfext {

struct EmbeddedProgram {
    const char* target;    // linux-x86_64, linux-i386, linux-aarch64, windows-x86_64, windows-i686, dos
    const uint8_t* bytes;  // nullptr: not built into this selfext-make
    size_t size;
};

extern const EmbeddedProgram embeddedPrograms[];
extern const size_t embeddedProgramCount;
// The target this selfext-make was built beside, whose program --target
// chooses by default.
extern const char embeddedOwnTarget[];

// The entry of `target`, or nullptr for a name that is no target.
const EmbeddedProgram* embeddedProgramFor(const std::string& target);

// The target that `name` stands for: an alias's target (windows), or else
// `name` itself.
std::string targetOf(const std::string& name);

// What each alias stands for, as "windows stands for windows-i686".
std::string targetAliases();

// Every target's name, or only those whose program is built in, as
// "a, b, c or d".
std::string targetNames(bool builtOnly = false);

// What --targets prints: a line for every target with its program's size
// (or that it is not built in), then a line for every alias.
std::string targetTable();

// The paragraph that ends --help: the built-in programs, the aliases and
// the targets not built in.
std::string targetSummary();

// Every built-in program, by which a self-extracting file made for any of
// the targets is known.
std::vector<std::vector<uint8_t>> builtInPrograms();

}  // namespace selfext
