#include "tests/support/program_target.h"

namespace selfext::test {

namespace {

struct TargetBudget {
    const char* target;
    size_t bytes;
};

// The shipped files' budget holds for x86-64 and MS-DOS. The others were
// measured on 2026-12-25 with Debian 12's gcc 12 cross compilers, and have
// about 1% room above the measurement.
const TargetBudget kBudgets[] = {
    {"linux-x86_64", 16252},
    {"dos", 16252},
    {"linux-i386", 17200},     // measured 16,992 bytes
    {"linux-aarch64", 20000},  // measured 19,768 bytes
};

}  // namespace

std::string ownTarget() { return SELFEXT_TARGET; }

size_t programBudget(const std::string& target) {
    for (const TargetBudget& budget : kBudgets)
        if (target == budget.target) return budget.bytes;
    return 0;
}

}  // namespace selfext::test
