// File services over POSIX descriptors.
#include "platform/platform.h"
#include "platform/dos_time.h"

#include "platform/posix/system_calls.h"

void platformStart() {
    // Descriptors 0, 1 and 2 must be taken before any file is opened: a file
    // that got one of them would receive the console's text. open gives the
    // lowest free number, so /dev/null fills the gaps until it lands above 2.
    int fd;
    do fd = systemOpen("/dev/null", O_RDWR, 0);
    while (fd >= 0 && fd <= 2);
    systemClose(fd);  // the one above 2; a failed open leaves -1, which close ignores
    // Past a file-size limit the kernel sends SIGXFSZ, whose default action
    // ends the process. Ignored, the write fails with EFBIG instead and the
    // stream reports "Disk full or disk error" like any other failed write.
    const SignalAction ignore = handlerAction(SIG_IGN, 0);
    systemSignalAction(SIGXFSZ, &ignore, nullptr);
}

// A descriptor as a handle, or -1 for a failure or one past what a handle holds.
static int16_t handleOf(int fd) {
    if (fd > INT16_MAX) {
        systemClose(fd);
        return -1;
    }
    return fd < 0 ? -1 : (int16_t)fd;
}

int16_t platformOpenRead(const char* name) {
    // O_NONBLOCK: a FIFO at the name must not make the open wait for a writer.
    return handleOf(systemOpen(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
}

int16_t platformCreate(const char* name) {
    // O_EXCL: whatever came to stand at the name since it was looked at, a
    // file, a hard link or a symbolic link, makes the creation fail rather
    // than be written through. O_NOFOLLOW says the same for links explicitly.
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
    return handleOf(systemOpen(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
}

int16_t platformReplace(const char* name) {
    // The file is opened as it stands and emptied only once it is known to
    // be a regular file that no other directory entry shares: a hard link
    // would carry the writing into a file elsewhere, a symbolic link fails
    // the open (O_NOFOLLOW), and ftruncate refuses anything but a regular
    // file. Its permissions are the system's to enforce, and its mode and
    // owner stay as they were.
    int fd = systemOpen(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    FileStatus info;
    if (fd >= 0 && (systemFstat(fd, &info) != 0 || info.links != 1 || systemTruncateToEmpty(fd) != 0)) {
        systemClose(fd);
        fd = -1;
    }
    return handleOf(fd);
}

int platformFileAtName(const char* name, int16_t handle) {
    int16_t named = platformOpenRead(name);
    if (named < 0) return nameMissing;
    FileStatus a, b;
    bool same = systemFstat(named, &a) == 0 && systemFstat(handle, &b) == 0 &&
                ((a.device ^ b.device) | (a.inode ^ b.inode)) == 0;
    systemClose(named);
    return same ? sameFile : otherFile;
}

void platformClose(int16_t handle) { systemClose(handle); }

// No signal handler of this process returns, so no call is interrupted and
// none needs repeating for EINTR.
TransferCount platformRead(int16_t handle, void* destination, TransferCount count) {
    long got = systemRead(handle, destination, count);
    return got < 0 ? 0 : (TransferCount)got;
}

int lastWriteError;

TransferCount platformWrite(int16_t handle, const void* source, TransferCount count) {
    const char* next = (const char*)source;
    TransferCount left = count;
    while (left != 0) {
        long put = systemWrite(handle, next, left);
        if (put <= 0) {
            lastWriteError = (int)-put;
            break;
        }
        next += put;
        left -= (TransferCount)put;
    }
    return count - left;
}

int32_t platformMove(int16_t handle, int32_t delta) {
    long now = systemSeek(handle, delta, SEEK_CUR);
    if (now < 0 || now > INT32_MAX) return -1;
    return (int32_t)now;
}

// One fstat, which leaves the file pointer alone: the walk asks once per
// member. Only a regular file has its length there; the program's own file
// is one.
int32_t platformLength(int16_t handle) {
    FileStatus info;
    if (systemFstat(handle, &info) != 0 || !S_ISREG(info.mode) || info.size > INT32_MAX) return -1;
    return (int32_t)info.size;
}

void platformSetDosTime(int16_t handle, uint16_t date, uint16_t time) {
    int64_t seconds;
    if (dosDateTimeToUnix(date, time, &seconds)) systemSetTimes(handle, seconds);
}
