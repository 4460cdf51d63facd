// The system calls of the POSIX layer, one named function each.
//
// Every C library function the program imports costs its file about eighty
// bytes (symbol, name, version and relocation entries, a PLT slot). So on
// x86-64 Linux, the build whose file size is tightest, all of them go
// through the one function syscall(), which passes the call to the kernel
// and reports a failure the way the wrappers do: -1, with errno set (the
// tools that share this layer name the error from errno). Elsewhere each is
// the C library's function of the same purpose.
//
// The two forms give the same answers: each of these wrappers makes the
// same call of the kernel, with the same record where the kernel's is the
// C library's own (stat, timespec, rlimit, sysinfo and pollfd on x86-64).
// Terminal modes and signal actions have records of their own in the
// kernel, declared here as TerminalMode and SignalAction. Neither form
// repeats a call that a signal interrupted.
//
// open stays the C library's everywhere: the tests step in front of it with
// a preloaded library to put a link at a name just before it is opened.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)  // not x32
#define SELFEXT_RAW_SYSTEM_CALLS 1
#else
#define SELFEXT_RAW_SYSTEM_CALLS 0
#endif

#if SELFEXT_RAW_SYSTEM_CALLS
#include <sys/ioctl.h>
#include <sys/syscall.h>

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
// restorer, which the kernel requires on x86-64 (SA_RESTORER): the C library
// puts its own there, handlerAction puts signalReturn.
static const unsigned long signalHasRestorer = 0x04000000;
struct SignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};
extern "C" void signalReturn();

static inline ssize_t systemRead(int fd, void* bytes, size_t count) { return syscall(SYS_read, fd, bytes, count); }
static inline ssize_t systemWrite(int fd, const void* bytes, size_t count) {
    return syscall(SYS_write, fd, bytes, count);
}
static inline int systemClose(int fd) { return (int)syscall(SYS_close, fd); }
static inline int systemFstat(int fd, struct stat* info) { return (int)syscall(SYS_fstat, fd, info); }
static inline off_t systemSeek(int fd, off_t offset, int whence) { return syscall(SYS_lseek, fd, offset, whence); }
static inline int systemTruncate(int fd, off_t length) { return (int)syscall(SYS_ftruncate, fd, length); }
// futimens is utimensat on the descriptor itself (no name).
static inline int systemSetTimes(int fd, const struct timespec times[2]) {
    return (int)syscall(SYS_utimensat, fd, nullptr, times, 0);
}
static inline int systemPoll(struct pollfd* fds, nfds_t count, int milliseconds) {
    return (int)syscall(SYS_poll, fds, count, milliseconds);
}
// The action that runs `handler` with the flags given and an empty mask.
static inline SignalAction handlerAction(void (*handler)(int), unsigned long flags) {
    return SignalAction{handler, flags | signalHasRestorer, signalReturn, 0};
}
static inline bool signalIgnored(const SignalAction* action) { return action->handler == SIG_IGN; }
static inline int systemSignalAction(int signalNumber, const SignalAction* action, SignalAction* previous) {
    return (int)syscall(SYS_rt_sigaction, signalNumber, action, previous, sizeof action->mask);
}
// The process has one thread, so a signal to the process is one to it.
static inline int systemRaise(int signalNumber) { return (int)syscall(SYS_kill, syscall(SYS_getpid), signalNumber); }
static inline int systemGetTerminalMode(int fd, TerminalMode* mode) { return (int)syscall(SYS_ioctl, fd, TCGETS, mode); }
// TCSETS, TCSETSW and TCSETSF follow each other in the order of TCSANOW,
// TCSADRAIN and TCSAFLUSH.
static inline int systemSetTerminalMode(int fd, int when, const TerminalMode* mode) {
    return (int)syscall(SYS_ioctl, fd, TCSETS + when, mode);
}
static inline int systemSetStackLimit(const struct rlimit* limit) {
    return (int)syscall(SYS_setrlimit, RLIMIT_STACK, limit);
}
static inline int systemMemoryInfo(struct sysinfo* info) { return (int)syscall(SYS_sysinfo, info); }
[[noreturn]] static inline void systemExit(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

#else  // the C library's functions

typedef struct termios TerminalMode;
typedef struct sigaction SignalAction;

static inline ssize_t systemRead(int fd, void* bytes, size_t count) { return read(fd, bytes, count); }
static inline ssize_t systemWrite(int fd, const void* bytes, size_t count) { return write(fd, bytes, count); }
static inline int systemClose(int fd) { return close(fd); }
static inline int systemFstat(int fd, struct stat* info) { return fstat(fd, info); }
static inline off_t systemSeek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
static inline int systemTruncate(int fd, off_t length) { return ftruncate(fd, length); }
static inline int systemSetTimes(int fd, const struct timespec times[2]) { return futimens(fd, times); }
static inline int systemPoll(struct pollfd* fds, nfds_t count, int milliseconds) {
    return poll(fds, count, milliseconds);
}
static inline SignalAction handlerAction(void (*handler)(int), unsigned long flags) {
    SignalAction action = {};
    action.sa_handler = handler;
    action.sa_flags = (int)flags;
    return action;
}
static inline bool signalIgnored(const SignalAction* action) { return action->sa_handler == SIG_IGN; }
static inline int systemSignalAction(int signalNumber, const SignalAction* action, SignalAction* previous) {
    return sigaction(signalNumber, action, previous);
}
static inline int systemRaise(int signalNumber) { return raise(signalNumber); }
static inline int systemGetTerminalMode(int fd, TerminalMode* mode) { return tcgetattr(fd, mode); }
static inline int systemSetTerminalMode(int fd, int when, const TerminalMode* mode) {
    return tcsetattr(fd, when, mode);
}
static inline int systemSetStackLimit(const struct rlimit* limit) { return setrlimit(RLIMIT_STACK, limit); }
static inline int systemMemoryInfo(struct sysinfo* info) { return sysinfo(info); }
[[noreturn]] static inline void systemExit(int status) { _exit(status); }

#endif
