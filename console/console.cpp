// Console text through one small buffer: written out after every call to a
// terminal, in blocks and at the end to a file or pipe.
#include "console/console.h"

#include "platform/platform.h"

// A redirected console goes out in blocks of this size: 2048 bytes where
// memory allows, so that a run of many small members spends a system call
// on its text every thirty members or so, not every seven, while the block
// still shares one page with the program's other small records (a page
// that start-up touches anyway: a larger block would cost a page fault);
// 512 bytes on MS-DOS, whose data segment holds the stack and the
// decoders' tables.
#if defined(SELFEXT_MSDOS)
static const uint16_t consoleBlockSize = 512;
#else
static const uint16_t consoleBlockSize = 2048;
#endif

static char pending[consoleBlockSize];
static uint16_t pendingLength;
// 0 until the first write, then 1 for a terminal and 2 for a file or pipe.
static uint8_t consoleKind;

static void putConsoleByte(char byte) {
    if (pendingLength == consoleBlockSize) flushConsole();
    pending[pendingLength++] = byte;
}

static void putTranslated(char character) {
    if (character == '\n') putConsoleByte('\r');
    putConsoleByte(character);
}

// Called at the end of every write: a terminal sees each character at once.
static void endOfWrite() {
    if (consoleKind == 0) consoleKind = platformConsoleIsTerminal() ? 1 : 2;
    if (consoleKind == 1) flushConsole();
}

void flushConsole() {
    platformConsoleWrite(pending, pendingLength);
    pendingLength = 0;
}

void writeChar(int character) {
    putTranslated((char)character);
    endOfWrite();
}

void writeText(const char* text) {
    while (*text) putTranslated(*text++);
    endOfWrite();
}

void writeLine(const char* text) {
    while (*text) putTranslated(*text++);
    putTranslated('\n');
    endOfWrite();
}

void writeNumber(int32_t value) {
    char digits[12];
    int count = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) putConsoleByte('-');
    while (count != 0) putConsoleByte(digits[--count]);
    endOfWrite();
}

#if defined(SELFEXT_MSDOS)
// MS-DOS shows every byte from 0x80 up as a character of its code page
// (0x82 is an e with an acute, the name the file gets there) and has no C1
// controls: only C0 and DEL are hidden.
void writeName(const char* name) {
    for (; *name; ++name) putTranslated((unsigned char)*name < 0x20 || *name == 0x7F ? '?' : *name);
    endOfWrite();
}
#else
// The length of the UTF-8 character at `text` (2 to 4 bytes: a lead byte
// and its continuation bytes), or 0 where no such character starts.
static unsigned utf8Length(const unsigned char* text) {
    unsigned char lead = text[0];
    if (lead < 0xC2 || lead > 0xF4) return 0;
    unsigned length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    for (unsigned i = 1; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80) return 0;
    return length;
}

// A control character is hidden whether it stands as a byte alone (C0, DEL,
// C1) or as a UTF-8 character (C2 80 to C2 9F, the C1 range); a byte from
// 0x80 to 0x9F that continues any other UTF-8 character (C3 89 is an E with
// an acute) is part of a letter and passes.
void writeName(const char* name) {
    char room[shownNameRoom];
    const unsigned char* next = (const unsigned char*)platformShownName(name, room);
    while (*next != 0) {
        unsigned length = utf8Length(next);
        if (length == 0 || (next[0] == 0xC2 && next[1] <= 0x9F)) {
            putTranslated(length == 0 && !isControlByte(*next) ? (char)*next : '?');
            next += length == 0 ? 1 : 2;
            continue;
        }
        for (; length != 0; --length) putTranslated((char)*next++);
    }
    endOfWrite();
}
#endif

void fatal(const char* message) {
    writeChar('\n');
    writeText(message);
    writeChar('\n');
    exitProgram(1);
}

void exitProgram(int status) {
    flushConsole();
    platformExit(status);
}
