// Test support: the systems the program is built for, and the size budget
// of each one's program file.
#pragma once
#include <cstddef>
#include <string>

namespace selfext::test {

// The target this build's program is for (linux-x86_64 on an x86-64 build
// without a toolchain file; a toolchain file under cmake/toolchains/ names
// its own).
std::string ownTarget();

// The most bytes the program file of `target` may take; 0 for a target
// with no budget, which no program file can keep.
size_t programBudget(const std::string& target);

}  // namespace selfext::test
