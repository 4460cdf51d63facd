// Console text and the fatal exit.
//
// All output goes to standard output through a small buffer of this module:
// to a terminal it is written out at the end of every call, so the prompt and
// the progress bar show at once; to a file or pipe it goes out in blocks and
// at the end of the process, in order. A line feed goes out as CR LF.
#pragma once
#include <stdint.h>

void writeChar(int character);
void writeText(const char* text);
void writeLine(const char* text);
// Writes `value` as a decimal number (the one formatted message).
void writeNumber(int32_t value);
// The bytes that a member name may not send to a terminal: C0 controls,
// DEL and C1 controls. selfext-make hides the same bytes.
inline bool isControlByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}
// Writes a member name as the platform shows it (platformShownName) with
// every control byte shown as '?' (on Windows every control character, on
// MS-DOS C0 and DEL only), so that a name from an archive cannot drive the
// terminal.
void writeName(const char* name);

// Line feed, message, line feed, exit status 1.
[[noreturn]] void fatal(const char* message);
// Flushes the console and ends the process.
[[noreturn]] void exitProgram(int status);
// Writes out whatever the console buffer holds.
void flushConsole();
