// File services over MS-DOS handles (int 21h).
//
// A name can stand for a device as well as a file (CON, PRN, NUL, with any
// extension, and whatever a driver adds), so every handle that is opened or
// created is asked what it is, and one that reaches a device is closed and
// counts as a name that cannot be opened: a member named PRN must not go to
// the printer. DOS has no inode numbers; a file is known by its true name
// (function 60h), which is how the program's own file is recognised.
#include "platform/platform.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_process.h"

#include <string.h>

void platformStart() {}

static DosRegisters call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    DosRegisters registers = {ax, bx, cx, dx, 0, 0, 0, false};
    dosCall(registers);
    return registers;
}

static DosRegisters callWithName(uint16_t ax, const char* name, uint16_t cx = 0) {
    FarAddress at = farAddressOf(name);
    DosRegisters registers = {ax, 0, cx, at.offset, 0, 0, at.segment, false};
    dosCall(registers);
    return registers;
}

// Device information (IOCTL 4400h) in DX: bit 7 set for a device, and for
// the console's output device bit 1 too.
static const uint16_t deviceBit = 0x80;
static const uint16_t consoleOutputBit = 0x02;

static bool isDevice(int16_t handle, uint16_t bits) {
    DosRegisters registers = call(dosFunction(dosDeviceControl, 0x00), (uint16_t)handle);
    return !registers.carry && (registers.dx & (deviceBit | bits)) == (deviceBit | bits);
}

bool isConsoleOutput(int16_t handle) { return isDevice(handle, consoleOutputBit); }

// The handle of a call that opened or created a file, or -1 where the
// call failed or the name reached a device.
static int16_t fileHandleOf(const DosRegisters& opened) {
    if (opened.carry) return -1;
    int16_t handle = (int16_t)opened.ax;
    if (isDevice(handle, 0)) {
        platformClose(handle);
        return -1;
    }
    return handle;
}

static const uint8_t openForReading = 0x00;
static const uint16_t normalAttributes = 0;

bool trueName(const char* name, char (&result)[dosTrueNameLength]) {
    FarAddress from = farAddressOf(name);
    DosRegisters registers = {dosFunction(dosTrueName), 0, 0, 0, from.offset, (uint16_t)(uintptr_t)result,
                              from.segment, false};
    dosCall(registers);
    return !registers.carry;
}

static bool sameName(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// The true name of the file that platformOpenRead opened last, and its
// handle: the program's own file, which the walk reads to the end.
static char openedTrueName[dosTrueNameLength];
static int16_t openedHandle = -1;

int16_t platformOpenRead(const char* name) {
    int16_t handle = fileHandleOf(callWithName(dosFunction(dosOpen, openForReading), name));
    char resolved[dosTrueNameLength];
    if (handle >= 0 && trueName(name, resolved)) {
        memcpy(openedTrueName, resolved, sizeof resolved);
        openedHandle = handle;
    }
    return handle;
}

// Function 5Bh fails where a file of the name exists.
int16_t platformCreate(const char* name) {
    return fileHandleOf(callWithName(dosFunction(dosCreateNew), name, normalAttributes));
}

// Function 3Ch empties the file; a read-only file makes it fail. DOS has
// no links, so nothing else can be written through the name.
int16_t platformReplace(const char* name) {
    return fileHandleOf(callWithName(dosFunction(dosCreateTruncating), name, normalAttributes));
}

int platformFileAtName(const char* name, int16_t handle) {
    DosRegisters opened = callWithName(dosFunction(dosOpen, openForReading), name);
    if (opened.carry) return nameMissing;
    int16_t named = (int16_t)opened.ax;
    bool device = isDevice(named, 0);
    platformClose(named);
    // A device counts as nothing at the name: no question is asked, and
    // the creation before this look has refused it already.
    if (device) return nameMissing;
    char resolved[dosTrueNameLength];
    bool same = handle == openedHandle && trueName(name, resolved) &&
                sameName(resolved, openedTrueName);
    return same ? sameFile : otherFile;
}

bool platformIsRunningProgram(int16_t handle) {
    char program[dosTrueNameLength];
    if (handle != openedHandle || !runningProgramTrueName(program)) return true;
    return sameName(program, openedTrueName);
}

void platformClose(int16_t handle) { call(dosFunction(dosClose), (uint16_t)handle); }

// One read or write call of at most dosLargestTransfer bytes; the callers
// differ only in when they stop (a short read ends the file, a short write
// is tried again).
static DosRegisters transferPart(uint8_t function, int16_t handle, const void* at, uint16_t left, uint16_t& part) {
    part = left < dosLargestTransfer ? left : dosLargestTransfer;
    FarAddress address = farAddressOf(at);
    DosRegisters registers = {dosFunction(function), (uint16_t)handle, part, address.offset, 0, 0, address.segment, false};
    dosCall(registers);
    return registers;
}

uint16_t platformRead(int16_t handle, void* destination, uint16_t count) {
    uint8_t* next = (uint8_t*)destination;
    uint16_t done = 0;
    while (done < count) {
        uint16_t part;
        DosRegisters registers = transferPart(dosRead, handle, next + done, (uint16_t)(count - done), part);
        if (registers.carry) break;
        done = (uint16_t)(done + registers.ax);
        if (registers.ax < part) break;
    }
    return done;
}

uint16_t platformWrite(int16_t handle, const void* source, uint16_t count) {
    const uint8_t* next = (const uint8_t*)source;
    uint16_t done = 0;
    while (done < count) {
        uint16_t part;
        DosRegisters registers = transferPart(dosWrite, handle, next + done, (uint16_t)(count - done), part);
        if (registers.carry || registers.ax == 0) break;
        done = (uint16_t)(done + registers.ax);
    }
    return done;
}

static int32_t movePointer(int16_t handle, uint8_t origin, int32_t delta) {
    DosRegisters registers = movePointerCall(handle, origin, delta);
    dosCall(registers);
    if (registers.carry) return -1;
    uint32_t now = (uint32_t)registers.dx << 16 | registers.ax;
    return now > (uint32_t)INT32_MAX ? -1 : (int32_t)now;
}

int32_t platformMove(int16_t handle, int32_t delta) { return movePointer(handle, fromHere, delta); }

int32_t platformLength(int16_t handle) {
    int32_t here = movePointer(handle, fromHere, 0);
    if (here < 0) return -1;
    int32_t length = movePointer(handle, fromFileEnd, 0);
    if (movePointer(handle, fromFileStart, here) != here) return -1;
    return length;
}

void platformSetDosTime(int16_t handle, uint16_t date, uint16_t time) {
    DosRegisters registers = setFileDateTimeCall(handle, date, time);
    dosCall(registers);
}
