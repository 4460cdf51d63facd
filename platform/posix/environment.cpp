// The process's environment: environ is set by the program's own start
// (platform/posix/entry/start.cpp) or, in the tools and tests, by the C library.
#include "platform/posix/environment.h"

#include <unistd.h>

const char* environmentValue(const char* name) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char *text = *entry, *wanted = name;
        while (*wanted != 0 && *text == *wanted) ++text, ++wanted;
        if (*wanted == 0 && *text == '=') return text + 1;
    }
    return nullptr;
}
