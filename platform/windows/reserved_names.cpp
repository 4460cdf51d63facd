// Reserved names; kept free of the system's headers, so that the rule is
// tested on the build machine as it stands.
#include "platform/windows/reserved_names.h"

static char upperAscii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The length of the name's base: what stands before the first dot.
static unsigned baseLength(const char* name) {
    unsigned length = 0;
    while (name[length] != 0 && name[length] != '.') ++length;
    return length;
}

static bool baseIs(const char* name, unsigned length, const char* device) {
    for (unsigned i = 0; i < length; ++i)
        if (device[i] == 0 || upperAscii(name[i]) != device[i]) return false;
    return device[length] == 0;
}

static bool isDeviceName(const char* name) {
    static const char* const plainDevices[] = {"CON", "PRN", "AUX", "NUL"};
    static const char* const numberedDevices[] = {"COM", "LPT"};
    unsigned length = baseLength(name);
    // Windows also ignores spaces between a device's name and its extension.
    while (length != 0 && name[length - 1] == ' ') --length;
    for (const char* device : plainDevices)
        if (baseIs(name, length, device)) return true;
    if (length != 4 || name[3] < '1' || name[3] > '9') return false;
    for (const char* device : numberedDevices)
        if (baseIs(name, 3, device)) return true;
    return false;
}

bool isReservedWindowsName(const char* name) {
    unsigned length = 0;
    while (name[length] != 0) ++length;
    if (length != 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) return true;
    return isDeviceName(name);
}
