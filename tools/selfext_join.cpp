// selfext-join STUB ARCHIVE OUTPUT: writes OUTPUT, the program STUB with its
// configuration block filled in, followed by the archive.
#include <cstdio>
#include <string>

#include "tools/pack/join.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: selfext-join STUB ARCHIVE OUTPUT\n");
        return 2;
    }
    std::string error;
    if (!selfext::joinFiles(argv[1], argv[2], argv[3], error)) {
        std::fprintf(stderr, "selfext-join: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
