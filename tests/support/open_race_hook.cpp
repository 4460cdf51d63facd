// Linked into a test build of the program (selfext-open-race) in front of
// its systemOpen (-Wl,--wrap=systemOpen), to win for certain a race that an
// attacker can only try to win: just before the program opens
// SELFEXT_RACE_NAME for writing, whatever stands at that name is removed and
// a link to SELFEXT_RACE_TARGET put there instead, a hard link or, with
// SELFEXT_RACE_SYMBOLIC set, a symbolic one. The open then goes on to the
// kernel as the program asked for it. Every other open passes untouched.
//
// Everything else in that build is the shipped program's own code, which
// links no C library: so neither does this hook. It makes its calls through
// the program's system_calls.h and reads the environment through its
// environment.h.
#include "platform/posix/environment.h"
#include "platform/posix/system_calls.h"

extern "C" int __real_systemOpen(const char* name, int flags, int mode);

namespace {

bool same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

void putLink(const char* path) {
    const char* name = environmentValue("SELFEXT_RACE_NAME");
    const char* target = environmentValue("SELFEXT_RACE_TARGET");
    if (name == nullptr || target == nullptr || !same(path, name)) return;
    systemCall(SYS_unlinkat, AT_FDCWD, (long)path, 0);
    long failed = environmentValue("SELFEXT_RACE_SYMBOLIC") != nullptr
                      ? systemCall(SYS_symlinkat, (long)target, AT_FDCWD, (long)path)
                      : systemCall(SYS_linkat, AT_FDCWD, (long)target, AT_FDCWD, (long)path, 0);
    if (failed != 0) systemExit(125);  // the race was not set up: the test must not pass
}

}  // namespace

extern "C" int __wrap_systemOpen(const char* name, int flags, int mode) {
    if ((flags & O_ACCMODE) != O_RDONLY) putLink(name);
    return __real_systemOpen(name, flags, mode);
}
