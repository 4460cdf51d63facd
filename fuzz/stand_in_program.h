// A stand-in for the program file that selfext-make carries: a few bytes of
// "code" around an unjoined configuration block. The archive-reader target
// takes it as the built-in program, and the seed generator joins archives
// to it, so that the fuzzer starts from files that the tool recognises as
// made from its own program. A second stand-in with other bytes stands for a
// program the tool does not carry, whose block must be searched for.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/pack/join.h"

namespace selfext::fuzz {

inline std::vector<uint8_t> standInProgram(uint8_t filler = 0xC3) {
    std::vector<uint8_t> program(64, filler);
    std::vector<uint8_t> block = unjoinedStubConfig();
    program.insert(program.begin() + 24, block.begin(), block.end());
    return program;
}

}  // namespace selfext::fuzz
