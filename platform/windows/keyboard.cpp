// One keystroke from the console's keyboard.
//
// The answer to the overwrite prompt must come from the person at the
// keyboard, never from redirected standard input, so the key is read from
// the console input itself (CONIN$). The console is switched out of line
// input and echo for exactly one key and switched back at once; Ctrl+C
// keeps its usual meaning. Keys typed before the prompt was shown are
// dropped. A key that gives no character (an arrow, a function key) counts
// as one key with code 0; a modifier pressed alone is not a key.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static bool isModifierAlone(WORD virtualKey) {
    return virtualKey == VK_SHIFT || virtualKey == VK_CONTROL || virtualKey == VK_MENU ||
           virtualKey == VK_CAPITAL || virtualKey == VK_NUMLOCK || virtualKey == VK_SCROLL ||
           virtualKey == VK_LWIN || virtualKey == VK_RWIN;
}

static int readOneKey(HANDLE input) {
    for (;;) {
        INPUT_RECORD record;
        DWORD got;
        if (!ReadConsoleInputA(input, &record, 1, &got) || got != 1) return 0;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        if (isModifierAlone(record.Event.KeyEvent.wVirtualKeyCode)) continue;
        return (unsigned char)record.Event.KeyEvent.uChar.AsciiChar;
    }
}

int platformReadKey() {
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return 0;
    DWORD savedMode;
    int key = 0;
    if (GetConsoleMode(input, &savedMode)) {
        SetConsoleMode(input, ENABLE_PROCESSED_INPUT);
        FlushConsoleInputBuffer(input);
        key = readOneKey(input);
        SetConsoleMode(input, savedMode);
    }
    CloseHandle(input);
    return key;
}
