// SELFEXT_ASSERT: in the sanitizer build it stops the process at a broken
// invariant; in the others (the shipped program's) its condition is not
// evaluated at all.
#include <gtest/gtest.h>

#include "decode/invariant.h"

namespace {

int evaluations = 0;

bool counted(bool value) {
    ++evaluations;
    return value;
}

#if SELFEXT_ASSERTIONS
TEST(Invariant, AHeldInvariantPassesAndABrokenOneStopsTheProcess) {
    evaluations = 0;
    SELFEXT_ASSERT(counted(true));
    EXPECT_EQ(evaluations, 1);
    EXPECT_DEATH(SELFEXT_ASSERT(counted(false)), "");
}
#else
TEST(Invariant, IsNotEvaluatedWhereTurnedOff) {
    evaluations = 0;
    SELFEXT_ASSERT(counted(false));
    EXPECT_EQ(evaluations, 0);
}
#endif

}  // namespace
