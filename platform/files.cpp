// File services over POSIX descriptors.
#include "platform/platform.h"
#include "platform/dos_time.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

void platformStart() {
    // Past a file-size limit the kernel sends SIGXFSZ, whose default action
    // ends the process. Ignored, the write fails with EFBIG instead and the
    // stream reports "Disk full or disk error" like any other failed write.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int16_t platformOpenRead(const char* name) {
    // O_NONBLOCK: a FIFO at the name must not make the open wait for a writer.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
        close(fd);
        return -1;
    }
    return (int16_t)fd;
}

int16_t platformCreate(const char* name) {
    // O_NOFOLLOW: a link at the member's name, live or dangling, would let an
    // archive write outside the current directory. O_NONBLOCK: a FIFO without
    // a reader fails at once instead of hanging.
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
        close(fd);
        return -1;
    }
    return (int16_t)fd;
}

void platformClose(int16_t handle) { close(handle); }

// No signal handler of this process returns, so no call is interrupted and
// none needs repeating for EINTR.
uint16_t platformRead(int16_t handle, void* destination, uint16_t count) {
    ssize_t got = read(handle, destination, count);
    return got < 0 ? 0 : (uint16_t)got;
}

uint16_t platformWrite(int16_t handle, const void* source, uint16_t count) {
    const char* next = (const char*)source;
    uint16_t left = count;
    while (left != 0) {
        ssize_t put = write(handle, next, left);
        if (put <= 0) break;
        next += put;
        left = (uint16_t)(left - put);
    }
    return (uint16_t)(count - left);
}

int32_t platformMove(int16_t handle, int32_t delta) {
    off_t now = lseek(handle, (off_t)delta, SEEK_CUR);
    if (now < 0 || now > INT32_MAX) return -1;
    return (int32_t)now;
}

// Asked by moving to the end and back: the walk asks once per member, and
// lseek is already at hand (each C library function the program calls
// costs it a few dozen bytes of file).
int32_t platformLength(int16_t handle) {
    off_t here = lseek(handle, 0, SEEK_CUR);
    off_t length = lseek(handle, 0, SEEK_END);
    lseek(handle, here, SEEK_SET);
    if (here < 0 || length < 0 || length > INT32_MAX) return -1;
    return (int32_t)length;
}

void platformSetDosTime(int16_t handle, uint16_t date, uint16_t time) {
    int64_t seconds;
    if (!dosDateTimeToUnix(date, time, &seconds)) return;
    struct timespec times[2];
    times[0].tv_sec = (time_t)seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(handle, times);
}
