// The system calls of the POSIX layer, one named function each, made of the
// kernel directly on Linux for x86-64, i386 and aarch64.
//
// The program links no C library (platform/posix/entry/), so each call is a
// few instructions of inline assembly: the call's number and arguments in
// the registers the kernel takes them in, then syscall, int $0x80 or svc 0.
// A failure comes back as the negated error number (-4095..-1), never as -1
// with errno set, and every caller tests only for a negative result. The
// tools and tests that link this layer together with the C library get the
// same calls: nothing here depends on the library's state.
//
// The records are the kernel's, declared here, since the C library's differ
// from them in places (struct stat with 64-bit times on i386, sigaction and
// termios everywhere). The headers are read for constants only.
//
// Where a system lacks a call, its successor serves all three: openat for
// open, ppoll for poll (aarch64 has neither open nor poll).
//
// No call is made again after a signal interrupted it: no signal handler of
// this process returns to the code it interrupted.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <termios.h>
#include <unistd.h>

#if defined(__EMSCRIPTEN__)
#include "platform/posix/system_calls_libc.h"
#else
#if !defined(__linux__) || !(defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)) || \
    (defined(__x86_64__) && defined(__ILP32__))  // not x32
#error "the POSIX layer makes its system calls for Linux on x86-64, i386 and aarch64"
#endif

// ---- The call itself --------------------------------------------------------

// One function for each count of arguments, so that a call sets only the
// registers it uses: with unused arguments as zeros, every call would load
// them, some 200 bytes over the program's calls.
#if defined(__x86_64__)
#define SELFEXT_SYSTEM_CALL(...)                                                            \
    asm volatile("syscall" : "+a"(number) : __VA_ARGS__ : "rcx", "r11", "memory"); \
    return number
static inline long systemCall(long number) { SELFEXT_SYSTEM_CALL(); }
static inline long systemCall(long number, long a) { SELFEXT_SYSTEM_CALL("D"(a)); }
static inline long systemCall(long number, long a, long b) { SELFEXT_SYSTEM_CALL("D"(a), "S"(b)); }
static inline long systemCall(long number, long a, long b, long c) { SELFEXT_SYSTEM_CALL("D"(a), "S"(b), "d"(c)); }
static inline long systemCall(long number, long a, long b, long c, long d) {
    register long r10 asm("r10") = d;
    SELFEXT_SYSTEM_CALL("D"(a), "S"(b), "d"(c), "r"(r10));
}
static inline long systemCall(long number, long a, long b, long c, long d, long e) {
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    SELFEXT_SYSTEM_CALL("D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8));
}
#elif defined(__i386__)
// int $0x80 rather than the vDSO's entry: it needs nothing from the
// auxiliary vector, and no call here is frequent enough for the faster
// entry to show.
#define SELFEXT_SYSTEM_CALL(...)                                       \
    asm volatile("int $0x80" : "+a"(number) : __VA_ARGS__ : "memory"); \
    return number
static inline long systemCall(long number) { SELFEXT_SYSTEM_CALL(); }
static inline long systemCall(long number, long a) { SELFEXT_SYSTEM_CALL("b"(a)); }
static inline long systemCall(long number, long a, long b) { SELFEXT_SYSTEM_CALL("b"(a), "c"(b)); }
static inline long systemCall(long number, long a, long b, long c) { SELFEXT_SYSTEM_CALL("b"(a), "c"(b), "d"(c)); }
static inline long systemCall(long number, long a, long b, long c, long d) {
    SELFEXT_SYSTEM_CALL("b"(a), "c"(b), "d"(c), "S"(d));
}
static inline long systemCall(long number, long a, long b, long c, long d, long e) {
    SELFEXT_SYSTEM_CALL("b"(a), "c"(b), "d"(c), "S"(d), "D"(e));
}
#else
// The number in x8, the arguments from x0, the result in x0.
#define SELFEXT_SYSTEM_CALL(...)                                 \
    asm volatile("svc 0" : "+r"(x0) : __VA_ARGS__ : "memory"); \
    return x0
#define SELFEXT_ARGUMENT(n, value) register long x##n asm("x" #n) = value
static inline long systemCall(long number) {
    SELFEXT_ARGUMENT(8, number);
    SELFEXT_ARGUMENT(0, 0);
    SELFEXT_SYSTEM_CALL("r"(x8));
}
static inline long systemCall(long number, long a) {
    SELFEXT_ARGUMENT(8, number);
    SELFEXT_ARGUMENT(0, a);
    SELFEXT_SYSTEM_CALL("r"(x8));
}
static inline long systemCall(long number, long a, long b) {
    SELFEXT_ARGUMENT(8, number);
    SELFEXT_ARGUMENT(0, a);
    SELFEXT_ARGUMENT(1, b);
    SELFEXT_SYSTEM_CALL("r"(x8), "r"(x1));
}
static inline long systemCall(long number, long a, long b, long c) {
    SELFEXT_ARGUMENT(8, number);
    SELFEXT_ARGUMENT(0, a);
    SELFEXT_ARGUMENT(1, b);
    SELFEXT_ARGUMENT(2, c);
    SELFEXT_SYSTEM_CALL("r"(x8), "r"(x1), "r"(x2));
}
static inline long systemCall(long number, long a, long b, long c, long d) {
    SELFEXT_ARGUMENT(8, number);
    SELFEXT_ARGUMENT(0, a);
    SELFEXT_ARGUMENT(1, b);
    SELFEXT_ARGUMENT(2, c);
    SELFEXT_ARGUMENT(3, d);
    SELFEXT_SYSTEM_CALL("r"(x8), "r"(x1), "r"(x2), "r"(x3));
}
static inline long systemCall(long number, long a, long b, long c, long d, long e) {
    SELFEXT_ARGUMENT(8, number);
    SELFEXT_ARGUMENT(0, a);
    SELFEXT_ARGUMENT(1, b);
    SELFEXT_ARGUMENT(2, c);
    SELFEXT_ARGUMENT(3, d);
    SELFEXT_ARGUMENT(4, e);
    SELFEXT_SYSTEM_CALL("r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4));
}
#undef SELFEXT_ARGUMENT
#endif
#undef SELFEXT_SYSTEM_CALL

// ---- The kernel's records ---------------------------------------------------

// What fstat gives (fstat64 on i386), with the fields the layer reads named
// and the others kept as room.
struct FileStatus {
#if defined(__x86_64__)
    uint64_t device, inode, links;
    uint32_t mode, owner, group, padding;
    uint64_t specialDevice;
    int64_t size;
    uint64_t rest[11];
#elif defined(__i386__)
    uint64_t device;
    uint32_t padding, shortInode, mode, links, owner, group;
    uint64_t specialDevice;
    uint32_t padding2;
    int64_t size;  // 4-byte aligned in the i386 ABI, at offset 44 as in the kernel's stat64
    uint32_t blockSize;
    uint64_t blocks;
    uint32_t times[6];
    uint64_t inode;
#else
    uint64_t device, inode;
    uint32_t mode, links, owner, group;
    uint64_t specialDevice, padding;
    int64_t size;
    uint64_t rest[9];
#endif
};
#if defined(__x86_64__)
static_assert(sizeof(FileStatus) == 144, "FileStatus must be the kernel's struct stat");
#elif defined(__i386__)
static_assert(sizeof(FileStatus) == 96, "FileStatus must be the kernel's struct stat64");
#else
static_assert(sizeof(FileStatus) == 128, "FileStatus must be the kernel's struct stat");
#endif

// Terminal mode as the kernel keeps it: the flag words and the control
// characters that the C library's struct termios also holds, in the same
// places; its bit and index constants (ICANON, VMIN...) are the kernel's.
static const int kernelControlCharacters = 19;
struct TerminalMode {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[kernelControlCharacters];
};

// Signal action as the kernel takes it. A handler returns through the
// restorer (SA_RESTORER), here signalReturn: the kernel requires one on
// x86-64 and i386, and on aarch64 it spares the program the vDSO's.
static const unsigned long signalHasRestorer = 0x04000000;
struct SignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};
extern "C" void signalReturn();

// A time as ppoll takes it: seconds and nanoseconds of the system's long.
struct KernelTime {
    long seconds, nanoseconds;
};
// A limit as setrlimit takes it.
struct KernelLimit {
    unsigned long soft, hard;
};

// The error number of the last write to a file that failed (0 for a write
// that wrote nothing without an error), for the tools that name it: the
// calls here leave errno alone.
extern int lastWriteError;

// ---- The calls ---------------------------------------------------------------

#if defined(__i386__)
static const long callFstat = SYS_fstat64;
#else
static const long callFstat = SYS_fstat;
#endif

// Out of line, alone in system_calls.cpp: a test build of the program links
// with --wrap=systemOpen to step in front of it (tests/support/open_race_hook.cpp).
extern "C" int systemOpen(const char* name, int flags, int mode);
static inline long systemRead(int fd, void* bytes, size_t count) {
    return systemCall(SYS_read, fd, (long)bytes, (long)count);
}
static inline long systemWrite(int fd, const void* bytes, size_t count) {
    return systemCall(SYS_write, fd, (long)bytes, (long)count);
}
static inline int systemClose(int fd) { return (int)systemCall(SYS_close, fd); }
static inline int systemFstat(int fd, FileStatus* info) { return (int)systemCall(callFstat, fd, (long)info); }
// The position fits a long on every system here: the layer's files stay below 2 GB.
static inline long systemSeek(int fd, long offset, int whence) { return systemCall(SYS_lseek, fd, offset, whence); }
static inline int systemTruncateToEmpty(int fd) { return (int)systemCall(SYS_ftruncate, fd, 0); }
// futimens is utimensat on the descriptor itself (no name), access and
// modification time alike. On i386 the call with 64-bit times comes first
// (Linux 5.1); an older kernel takes the 32-bit call, for a time that fits.
static inline int systemSetTimes(int fd, int64_t seconds) {
#if defined(__i386__)
    const int64_t wide[4] = {seconds, 0, seconds, 0};
    long result = systemCall(SYS_utimensat_time64, fd, 0, (long)wide, 0);
    if (result != -ENOSYS || seconds != (int32_t)seconds) return (int)result;
#endif
    const long times[4] = {(long)seconds, 0, (long)seconds, 0};
    return (int)systemCall(SYS_utimensat, fd, 0, (long)times, 0);
}
static inline int systemPoll(struct pollfd* fds, int count, int milliseconds) {
    const KernelTime wait = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
    return (int)systemCall(SYS_ppoll, (long)fds, count, (long)&wait, 0);  // no signal mask
}
// The action that runs `handler` with the flags given and an empty mask.
static inline SignalAction handlerAction(void (*handler)(int), unsigned long flags) {
    return SignalAction{handler, flags | signalHasRestorer, signalReturn, 0};
}
static inline int systemSignalAction(int signalNumber, const SignalAction* action, SignalAction* previous) {
    return (int)systemCall(SYS_rt_sigaction, signalNumber, (long)action, (long)previous, sizeof action->mask);
}
static inline bool signalIgnored(const SignalAction* action) { return action->handler == SIG_IGN; }
// The process has one thread, so a signal to the process is one to it.
static inline int systemRaise(int signalNumber) {
    return (int)systemCall(SYS_kill, systemCall(SYS_getpid), signalNumber);
}
static inline int systemGetTerminalMode(int fd, TerminalMode* mode) {
    return (int)systemCall(SYS_ioctl, fd, TCGETS, (long)mode);
}
// TCSETS, TCSETSW and TCSETSF follow each other in the order of TCSANOW,
// TCSADRAIN and TCSAFLUSH.
static inline int systemSetTerminalMode(int fd, int when, const TerminalMode* mode) {
    return (int)systemCall(SYS_ioctl, fd, TCSETS + when, (long)mode);
}
static inline int systemSetStackLimit(const KernelLimit* limit) {
    return (int)systemCall(SYS_setrlimit, RLIMIT_STACK, (long)limit);
}
// struct sysinfo is the kernel's own record on every system here.
static inline int systemMemoryInfo(struct sysinfo* info) { return (int)systemCall(SYS_sysinfo, (long)info); }
[[noreturn]] static inline void systemExit(int status) {
    systemCall(SYS_exit_group, status);
    __builtin_unreachable();
}
#endif  // !__EMSCRIPTEN__
