// Member names as Windows names. The format keeps a name as bytes without
// saying in which code page: a name that is valid UTF-8 is UTF-8 (names made
// by selfext-make on Linux, where file names are UTF-8), any other is code
// page 437, the format's own (names from MS-DOS). Plain ASCII reads the
// same either way. Files are opened and created, and names shown, through
// the wide-character calls, so the ANSI code page of the machine never
// changes a name.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Member names and the program's stored name hold at most 13 bytes; the
// name a file made to run under any name was started under, a path's last
// component, holds up to 255 characters and is converted whole too.
static const int wideNameRoom = 256;

// `name` as UTF-16 into `wide` (wideNameRoom characters); false when it does
// not fit.
bool wideNameOf(const char* name, WCHAR* wide);
