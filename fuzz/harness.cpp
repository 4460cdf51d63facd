// The fuzz build's platform replacements and the per-input reset.
//
// The exit, console, keyboard, memory and running-program functions defined
// here take the place of platform/posix/exit.cpp, console_output.cpp,
// keyboard.cpp, memory.cpp and running_program.cpp (each of those files holds
// only the functions it replaces, so a build links one set or the other). The
// console is not only discarded: every byte is checked, and a byte that could
// drive a terminal (a control byte other than CR, LF and backspace, DEL, or a
// C1 byte outside the progress bar's own characters) ends the fuzzer with a
// report, since only member names can bring such bytes in.
#include "fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>

#include "console/console.h"
#include "decode/decode_state.h"
#include "stream/program_streams.h"
#include "platform/platform.h"

namespace selfext::fuzz {
namespace {

jmp_buf exitPoint;
bool exitArmed = false;
uint16_t plannedBufferSize = 1;

std::set<int> baselineDescriptors;
bool baselineTaken = false;

// The console line being written, for the keyboard's look at the prompt.
std::string currentLine;
// The last two bytes written, for the check of the bar's UTF-8 characters.
unsigned char previous1 = 0, previous2 = 0;

unsigned promptCount = 0;
unsigned yesCount = 0;

std::set<int> openDescriptors() {
    std::set<int> found;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) abort();
    int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        int fd = atoi(entry->d_name);
        if (fd != own) found.insert(fd);
    }
    closedir(directory);
    return found;
}

void closeDescriptorsOpenedSinceStart() {
    if (!baselineTaken) {
        baselineDescriptors = openDescriptors();
        baselineTaken = true;
        return;
    }
    for (int fd : openDescriptors())
        if (!baselineDescriptors.count(fd)) close(fd);
}

// The progress bar's half and full blocks are E2 96 8C and E2 96 88: the
// only places where a byte 0x80-0x9F may stand in the console text.
bool allowedConsoleByte(unsigned char byte) {
    if (byte == '\r' || byte == '\n' || byte == '\b') return true;
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte < 0x80 || byte > 0x9F) return true;
    if (previous1 == 0xE2 && byte == 0x96) return true;
    return previous2 == 0xE2 && previous1 == 0x96 && (byte == 0x8C || byte == 0x88);
}

void noteConsoleByte(unsigned char byte) {
    if (!allowedConsoleByte(byte)) {
        fprintf(stderr, "console received byte 0x%02X, which can drive a terminal\n", byte);
        abort();
    }
    previous2 = previous1;
    previous1 = byte;
    if (byte == '\n') {
        currentLine.clear();
    } else if (currentLine.size() < 256) {
        currentLine.push_back((char)byte);
    }
}

}  // namespace

void resetProgramState(uint16_t nextBufferSize) {
    free(inputBuffer);
    free(outputBuffer);
    inputBuffer = nullptr;
    outputBuffer = nullptr;
    bufferSize = 0;
    decodeState = DecodeState{};
    inputStream = BufferedStream{};
    outputStream = BufferedStream{};
    flushConsole();
    closeDescriptorsOpenedSinceStart();
    currentLine.clear();
    previous1 = previous2 = 0;
    promptCount = yesCount = 0;
    plannedBufferSize = nextBufferSize == 0 ? 1 : nextBufferSize;
}

bool runUntilExit(void (*body)(void*), void* context) {
    exitArmed = true;
    if (setjmp(exitPoint) != 0) {
        exitArmed = false;
        return false;
    }
    body(context);
    exitArmed = false;
    return true;
}

std::string fileContents(int fd) {
    std::string contents;
    char block[65536];
    off_t at = 0;
    for (;;) {
        ssize_t got = pread(fd, block, sizeof block, at);
        if (got <= 0) return contents;
        contents.append(block, (size_t)got);
        at += got;
    }
}

void writeWholeFile(const std::string& path, const void* bytes, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    const char* from = static_cast<const char*>(bytes);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        ssize_t put = write(fd, from + done, size - done);
        if (put <= 0) break;
        done += (size_t)put;
    }
    if (fd < 0 || done != size) {
        fprintf(stderr, "fuzz harness: cannot write %s\n", path.c_str());
        abort();
    }
    close(fd);
}

std::string contentsOf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "<cannot open>";
    std::string contents = fileContents(fd);
    close(fd);
    return contents;
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (!listing) {
        fprintf(stderr, "fuzz harness: cannot list %s\n", directory.c_str());
        abort();
    }
    while (dirent* entry = readdir(listing))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    closedir(listing);
    return names;
}

uint16_t snugBufferSize(size_t length) {
    if (length == 0) return 1;
    return (uint16_t)(length < largestBuffer ? length : largestBuffer);
}

unsigned yesAnswers() { return yesCount; }

}  // namespace selfext::fuzz

using namespace selfext::fuzz;

void platformExit(int) {
    if (!exitArmed) abort();
    longjmp(exitPoint, 1);
}

bool platformConsoleIsTerminal() { return true; }

void platformConsoleWrite(const void* bytes, uint32_t count) {
    const unsigned char* next = (const unsigned char*)bytes;
    for (uint32_t i = 0; i < count; ++i) noteConsoleByte(next[i]);
}

int platformReadKey() {
    static const char promptEnd[] = " exists.  Overwrite it? ";
    size_t endLength = sizeof promptEnd - 1;
    bool isProtected = currentLine.size() >= endLength &&
                       currentLine.compare(currentLine.size() - endLength, endLength, promptEnd) == 0 &&
                       currentLine.compare(0, currentLine.size() - endLength, protectedName) == 0;
    if (isProtected) return 'n';
    bool yes = promptCount++ % 2 == 0;
    if (yes) ++yesCount;
    return yes ? 'y' : 'n';
}

// The memory query is answered so that the program's own sizing rule gives
// exactly the buffer size the harness planned.
uint32_t platformFreeMemory() { return 2u * (plannedBufferSize + 1000u); }

uint8_t* platformAllocate(uint16_t size) { return (uint8_t*)malloc(size); }

// The process is the fuzzer: the file the harness wrote under the stored
// name stands for the program's own file.
bool platformIsRunningProgram(int16_t) { return true; }
