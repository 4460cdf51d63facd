// The POSIX layer's calls for the web page's module (web/), which emscripten
// builds: there is no kernel to call there, so each named call is the C
// library's own (emscripten's file system in the page's memory), its failure
// turned into the negated error number that every caller of the layer tests
// for. The records keep the field names the layer reads.
#pragma once
#include <sys/time.h>

struct FileStatus {
    uint64_t device, inode, links;
    uint32_t mode;
    int64_t size;
};

typedef struct termios TerminalMode;
typedef struct sigaction SignalAction;
typedef struct rlimit KernelLimit;

extern int lastWriteError;

// The result of a library call that gives -1 and errno on failure.
static inline long systemResult(long result) { return result < 0 ? -errno : result; }

extern "C" int systemOpen(const char* name, int flags, int mode);
static inline long systemRead(int fd, void* bytes, size_t count) { return systemResult(read(fd, bytes, count)); }
static inline long systemWrite(int fd, const void* bytes, size_t count) {
    return systemResult(write(fd, bytes, count));
}
static inline int systemClose(int fd) { return (int)systemResult(close(fd)); }
static inline int systemFstat(int fd, FileStatus* info) {
    struct stat library;
    if (fstat(fd, &library) != 0) return -errno;
    *info = FileStatus{(uint64_t)library.st_dev, (uint64_t)library.st_ino, (uint64_t)library.st_nlink,
                       (uint32_t)library.st_mode, (int64_t)library.st_size};
    return 0;
}
static inline long systemSeek(int fd, long offset, int whence) { return systemResult(lseek(fd, offset, whence)); }
static inline int systemTruncateToEmpty(int fd) { return (int)systemResult(ftruncate(fd, 0)); }
static inline int systemSetTimes(int fd, int64_t seconds) {
    const struct timespec times[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
    return (int)systemResult(futimens(fd, times));
}
static inline int systemPoll(struct pollfd* fds, int count, int milliseconds) {
    return (int)systemResult(poll(fds, count, milliseconds));
}
static inline SignalAction handlerAction(void (*handler)(int), unsigned long flags) {
    SignalAction action = {};
    action.sa_handler = handler;
    action.sa_flags = (int)flags;
    return action;
}
static inline int systemSignalAction(int signalNumber, const SignalAction* action, SignalAction* previous) {
    return (int)systemResult(sigaction(signalNumber, action, previous));
}
static inline bool signalIgnored(const SignalAction* action) { return action->sa_handler == SIG_IGN; }
static inline int systemRaise(int signalNumber) { return (int)systemResult(raise(signalNumber)); }
static inline int systemGetTerminalMode(int fd, TerminalMode* mode) { return (int)systemResult(tcgetattr(fd, mode)); }
static inline int systemSetTerminalMode(int fd, int when, const TerminalMode* mode) {
    return (int)systemResult(tcsetattr(fd, when, mode));
}
static inline int systemSetStackLimit(const KernelLimit* limit) {
    return (int)systemResult(setrlimit(RLIMIT_STACK, limit));
}
static inline int systemMemoryInfo(struct sysinfo* info) { return (int)systemResult(sysinfo(info)); }
[[noreturn]] static inline void systemExit(int status) { _exit(status); }
