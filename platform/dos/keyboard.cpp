// One keystroke from the keyboard.
//
// The answer to the overwrite prompt must come from the person at the
// keyboard, never from redirected standard input, which DOS's own key
// functions read; so the key is read through the BIOS keyboard service
// (int 16h, function 00h), which waits for a key and echoes nothing. A key
// that gives no character (an arrow, a function key: AL 0 or E0h) counts as
// one key with code 0.
#include "platform/platform.h"

static const uint16_t readKeystroke = 0x0000;
static const uint8_t extendedKeyPrefix = 0xE0;

int platformReadKey() {
    uint16_t key = readKeystroke;
    asm volatile("int $0x16" : "+a"(key) : : "cc");
    uint8_t character = (uint8_t)key;
    return character == extendedKeyPrefix ? 0 : character;
}
