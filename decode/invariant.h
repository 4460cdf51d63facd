// SELFEXT_ASSERT: the check of an invariant that the code relies on but
// never tests on its own, such as a bound that the loop around it keeps.
// The sanitizer and fuzz builds turn it on (SELFEXT_ASSERTIONS), where a
// broken invariant stops the process at once, at its own line, instead of
// running on into memory it may not touch. The shipped program is built
// without it: there the condition is not even evaluated.
#pragma once

#if SELFEXT_ASSERTIONS
#define SELFEXT_ASSERT(condition) (__builtin_expect(!(condition), 0) ? __builtin_trap() : (void)0)
#else
#define SELFEXT_ASSERT(condition) ((void)sizeof(condition))
#endif
