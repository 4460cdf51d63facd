// The programs built into selfext-make: one entry for every target it knows,
// with the bytes of the program built for it, or none where that program
// was not built. Generated at build time from the program files, so the
// tool needs no program file of its own at run time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace selfext {

struct EmbeddedProgram {
    const char* target;    // linux-x86_64, linux-i386, linux-aarch64, windows-x86_64, dos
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

// Every target's name, as "a, b, c or d".
std::string targetNames();

}  // namespace selfext
