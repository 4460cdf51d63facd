// Member names on the console: as they stand, since the terminal reads
// them as it reads every other text. A file of its own, apart from the
// console output that test and fuzzing harnesses replace.
#include "platform/platform.h"

const char* platformShownName(const char* name, char*) { return name; }
