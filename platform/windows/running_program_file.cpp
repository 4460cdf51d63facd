// The running program's own file, whatever its name and wherever it lies,
// for a file made to run under any name: the system gives its path.
#include "platform/platform.h"
#include "platform/windows/windows_handles.h"

const WCHAR* runningProgramPath() {
    // Up to the longest path a wide-character name may have.
    static WCHAR path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    return length == 0 || length >= sizeof path / sizeof path[0] ? nullptr : path;
}

RunningProgram platformOpenRunningProgram() {
    RunningProgram running = {-1, nullptr};
    const WCHAR* path = runningProgramPath();
    if (path == nullptr) return running;
    running.handle =
        handleOf(CreateFileW(path, GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (running.handle < 0) return running;
    // The console takes UTF-8 (console_output.cpp); a name's last component
    // has at most 255 UTF-16 units, each at most 3 bytes of UTF-8 (a pair
    // of surrogates takes 4 for 2).
    const WCHAR* last = path;
    for (const WCHAR* at = path; *at != 0; ++at)
        if (*at == L'\\' || *at == L'/' || *at == L':') last = at + 1;
    static char text[255 * 3 + 1];
    if (WideCharToMultiByte(CP_UTF8, 0, last, -1, text, sizeof text, nullptr, nullptr) > 1) running.name = text;
    return running;
}
