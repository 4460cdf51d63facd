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

// Whether a byte of a name, as platformShownName gives it, is shown as '?'.
// On Windows none is: the name comes in UTF-8 with its control characters
// already replaced, told apart by character there (C3 89, an E with an
// acute, holds the byte 0x89 but no control). MS-DOS shows every byte from
// 0x80 up as a letter of its code page (0x82 is an e with an acute) and has
// no C1 controls, so only C0 and DEL are hidden there.
static bool hiddenInName(unsigned char byte) {
#if defined(_WIN32)
    (void)byte;
    return false;
#elif defined(SELFEXT_MSDOS)
    return byte < 0x20 || byte == 0x7F;
#else
    return isControlByte(byte);
#endif
}

void writeName(const char* name) {
    char room[shownNameRoom];
    for (const char* shown = platformShownName(name, room); *shown; ++shown)
        putTranslated(hiddenInName((unsigned char)*shown) ? '?' : *shown);
    endOfWrite();
}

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
