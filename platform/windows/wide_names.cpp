// Reading a member name as UTF-8 or else as code page 437: the system's own
// conversions do both, MB_ERR_INVALID_CHARS making the UTF-8 one fail on any
// byte that is no part of valid UTF-8 (overlong forms and surrogates too)
// instead of putting U+FFFD in its place; code page 437 has a character for
// every byte. A table of the code page here would cost 256 bytes of the
// program file for what the system already has.
#include "platform/windows/wide_names.h"

static const UINT codePage437 = 437;

bool wideNameOf(const char* name, WCHAR* wide) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, wideNameRoom) != 0 ||
           MultiByteToWideChar(codePage437, 0, name, -1, wide, wideNameRoom) != 0;
}
