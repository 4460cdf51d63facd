// The thin layer over the operating system: file handles, the keyboard, the
// console, memory and the end of the process. Nothing above this layer talks
// to the system directly, so everything above it can be tested without a
// terminal and moved to another system by replacing these few functions.
#pragma once
#include <stdint.h>

// Called once before anything else: sets up what the process needs from the
// system (descriptors 0, 1 and 2 open, on /dev/null where they were closed,
// so that no file takes their place; a failed write past a file-size limit
// must return an error to the stream rather than kill the process).
void platformStart();

// The decoders' tables are locals of one decoding call. Together with the
// calls above them they must fit the stack of any process, which on Linux
// is 8 MB by default and rarely lowered below 1 MB: each set of tables may
// take at most this much, a fifth of that least. Defined here, below the
// decoders, as the platform is what makes room for it.
static const uint32_t decoderTableBudget = 200 * 1024;

// Free memory as a 32-bit byte count (saturated at 0xFFFFFFFF); 0 where
// the stack cannot be given the room the decoders' tables take, so that the
// start fails before any file is made.
uint32_t platformFreeMemory();
// A block of `size` bytes that lives until the process ends, or nullptr.
uint8_t* platformAllocate(uint16_t size);

// Handles are small non-negative numbers; -1 reports a failure.
int16_t platformOpenRead(const char* name);
// Creates `name` for writing, mode 0666 less the umask, only where nothing
// stands at the name: an existing file or link of any kind makes it fail.
int16_t platformCreate(const char* name);
// Opens the existing file `name` for writing and empties it; fails without
// changing it unless it is a regular file with no other directory entry
// (no hard link elsewhere) and no symbolic link stands at the name.
int16_t platformReplace(const char* name);
// What stands at `name`, opened read-only: nothing that opens, the file
// behind `handle` (the same device and inode), or another file.
static const int nameMissing = -1;
static const int otherFile = 0;
static const int sameFile = 1;
int platformFileAtName(const char* name, int16_t handle);
// True when the file behind `handle` is the running program's own file, and
// also where the system cannot say which file that is.
bool platformIsRunningProgram(int16_t handle);
// The running program's own file, opened read-only through what the system
// says the program is (not by a stored name), and the last component of the
// path it was started by: a NUL-ended text that lives until the process
// ends, or null where the system gives the file but not that name. The
// handle is -1 (and the name null) where the system cannot say.
struct RunningProgram {
    int16_t handle;
    const char* name;
};
RunningProgram platformOpenRunningProgram();
void platformClose(int16_t handle);

// The bytes one read or write may move: at most 64 KB on MS-DOS, whose
// calls take no more; elsewhere the stored copy moves blocks of 128 KB.
#if defined(SELFEXT_MSDOS)
typedef uint16_t TransferCount;
#else
typedef uint32_t TransferCount;
#endif
// Reads up to `count` bytes; gives the count read, 0 at the end of the file
// (a read that the system reports as failed also gives 0).
TransferCount platformRead(int16_t handle, void* destination, TransferCount count);
// Writes `count` bytes; gives the count written, less than `count` on failure.
TransferCount platformWrite(int16_t handle, const void* source, TransferCount count);
// Moves the file pointer by `delta` from where it stands; gives the new
// position, or -1 when the system refuses the move.
int32_t platformMove(int16_t handle, int32_t delta);
// The file's length, or -1; the file pointer stays where it was.
int32_t platformLength(int16_t handle);
// Gives the file behind `handle` the MS-DOS date and time as local time.
void platformSetDosTime(int16_t handle, uint16_t date, uint16_t time);

// One keystroke from the controlling terminal, without echo and without
// waiting for Enter; 0 for a key that sends a sequence, and 0 at once when
// there is no terminal.
int platformReadKey();

// A member name as the console shows it, in the text that the console
// module writes. On Windows, where a name that is no UTF-8 is code page
// 437 (the name the file is created under, see files.cpp), the name is
// written into `room` in UTF-8, the console text there, with each control
// character as '?'; elsewhere `name` itself is given back, and the console
// module hides its control bytes.
// Room for the longest name shown: 255 UTF-16 characters (the name a file
// made to run under any name was started under) in UTF-8, and the NUL.
static const unsigned shownNameRoom = 255 * 3 + 1;
const char* platformShownName(const char* name, char* room);

// Standard output.
bool platformConsoleIsTerminal();
void platformConsoleWrite(const void* bytes, uint32_t count);

// Ends the process with `status`. Kept alone in its own file so that a test
// build can link a replacement that returns to its harness instead.
[[noreturn]] void platformExit(int status);
