// Test support: the systems the program is built for, the size budget of
// each one's program file, and how a program built for one of them is run
// here.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace selfext::test {

// The target this build's program is for (linux-x86_64 on an x86-64 build
// without a toolchain file; a toolchain file under cmake/toolchains/ names
// its own).
std::string ownTarget();

// The most bytes the program file of `target` may take; 0 for a target
// with no budget, which no program file can keep.
size_t programBudget(const std::string& target);

// How a program built for `target` runs on this machine: true with
// `launcher` set to the command it is started through (empty for the
// build's own launcher, which is none for a program the machine runs
// itself), or false with `why` saying what is missing.
bool targetLauncher(const std::string& target, std::vector<std::string>& launcher, std::string& why);

}  // namespace selfext::test
