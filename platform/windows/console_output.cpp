// Standard output: a console or a file or pipe.
//
// To a file or pipe the bytes go out as they are, the same bytes as on
// every other system (the bar's cells in UTF-8). A console shows text in its
// own code page, which is seldom UTF-8, so what goes to a console is turned
// from UTF-8 into UTF-16 and written as characters: the half and full
// blocks show as blocks whatever the code page, and the console's setting
// is left as it was.
#include "platform/platform.h"
#include "platform/windows/wide_names.h"

static HANDLE standardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool platformConsoleIsTerminal() {
    DWORD mode;
    return GetConsoleMode(standardOutput(), &mode) != 0;
}

static void writeBytes(HANDLE output, const char* next, uint32_t count) {
    // Errors of standard output are not reported: writing simply goes on.
    while (count != 0) {
        DWORD put;
        if (!WriteFile(output, next, count, &put, nullptr) || put == 0) return;
        next += put;
        count -= put;
    }
}

// A terminal is written after every call of the console module, so a write
// to one holds a single call's text, far below this; a longer write goes out
// as bytes.
static const int longestConsoleWrite = 512;

void platformConsoleWrite(const void* bytes, uint32_t count) {
    HANDLE output = standardOutput();
    DWORD mode;
    if (count == 0 || count > longestConsoleWrite || !GetConsoleMode(output, &mode)) {
        writeBytes(output, (const char*)bytes, count);
        return;
    }
    WCHAR characters[longestConsoleWrite];
    int length = MultiByteToWideChar(CP_UTF8, 0, (const char*)bytes, (int)count, characters, longestConsoleWrite);
    DWORD put;
    if (length > 0) WriteConsoleW(output, characters, (DWORD)length, &put, nullptr);
}

// A name goes to the console text in UTF-8 as it is read for its file: a
// UTF-8 name as it stands, a code page 437 one converted, so that the
// console shows the very characters of the file's name. Its control
// characters (C0, DEL, C1) become '?' while it is in UTF-16, where they are
// told apart from the letters whose UTF-8 bytes fall in the C1 range. A name
// too long to convert, which no archive member has, shows as one '?'.
const char* platformShownName(const char* name, char* room) {
    WCHAR wide[wideNameRoom];
    if (!wideNameOf(name, wide)) return "?";
    for (WCHAR* character = wide; *character != 0; ++character)
        if (*character < 0x20 || (*character >= 0x7F && *character <= 0x9F)) *character = '?';
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, room, (int)shownNameRoom, nullptr, nullptr) == 0) return "?";
    return room;
}
