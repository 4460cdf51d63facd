// The program's bytes, built into selfext-make from the program file at
// build time, so the tool needs no program file of its own at run time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace selfext {

extern const size_t embeddedProgramSize;
extern const uint8_t embeddedProgram[];

}  // namespace selfext
