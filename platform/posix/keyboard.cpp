// One keystroke from the controlling terminal.
//
// The answer to the overwrite prompt must come from the person at the
// keyboard, never from redirected standard input, so the key is read from
// /dev/tty. The terminal is switched to non-canonical mode without echo for
// exactly one key and switched back at once; a signal that ends the process
// while the prompt waits restores the mode first (one ignored from the start
// stays ignored). Bytes that arrive together
// are read whole, so no stray bytes reach the shell afterwards: a sequence
// that begins with ESC (arrows, function keys, Alt+key) counts as one key
// with code 0; otherwise the first byte is the key and the rest are keys
// typed in quick succession or pasted, dropped as keys typed before the
// prompt are.
#include "platform/platform.h"

#include "platform/posix/system_calls.h"

// The bytes of one key sequence arrive together; a gap longer than this
// means the next byte belongs to another key.
static const int sequenceGapMilliseconds = 30;
static const unsigned char escapeByte = 0x1B;
static const int restoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int restoredSignalCount = sizeof restoredSignals / sizeof restoredSignals[0];

static int keyboardFd = -1;
static TerminalMode savedMode;

static void restoreModeAndResignal(int signalNumber) {
    // SA_RESETHAND has put the default action back: the signal raised again
    // ends the process as it would have without the prompt.
    systemSetTerminalMode(keyboardFd, TCSANOW, &savedMode);
    systemRaise(signalNumber);
}

static bool moreBytesWaiting(int fd) {
    struct pollfd waiting = {fd, POLLIN, 0};
    return systemPoll(&waiting, 1, sequenceGapMilliseconds) > 0 && (waiting.revents & POLLIN);
}

static int readOneKey(int fd) {
    unsigned char byte;
    long got;
    // No handler of this process returns, so no read is ever interrupted.
    got = systemRead(fd, &byte, 1);
    if (got != 1) return 0;
    bool moreBytes = false;
    while (moreBytesWaiting(fd)) {
        unsigned char rest[32];
        if (systemRead(fd, rest, sizeof rest) <= 0) break;
        moreBytes = true;
    }
    return byte == escapeByte && moreBytes ? 0 : byte;
}

int platformReadKey() {
    int fd = systemOpen("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    if (systemGetTerminalMode(fd, &savedMode) != 0) {
        systemClose(fd);
        return 0;
    }
    keyboardFd = fd;

    const SignalAction restore = handlerAction(restoreModeAndResignal, SA_RESETHAND);
    SignalAction previous[restoredSignalCount];
    for (int i = 0; i < restoredSignalCount; ++i) {
        systemSignalAction(restoredSignals[i], nullptr, &previous[i]);
        // A signal ignored from the start (nohup, trap '' HUP) stays ignored:
        // it must not end the process now that it waits for a key.
        if (!signalIgnored(&previous[i])) systemSignalAction(restoredSignals[i], &restore, nullptr);
    }

    TerminalMode oneKey = savedMode;
    oneKey.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    // Enter must arrive as the carriage return it sends, not turned into a
    // line feed on the way in.
    oneKey.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);
    oneKey.c_cc[VMIN] = 1;
    oneKey.c_cc[VTIME] = 0;
    // TCSAFLUSH drops keys typed before the prompt was shown: only a key
    // pressed in answer to it may allow an overwrite.
    int key = systemSetTerminalMode(fd, TCSAFLUSH, &oneKey) == 0 ? readOneKey(fd) : 0;

    systemSetTerminalMode(fd, TCSANOW, &savedMode);
    for (int i = 0; i < restoredSignalCount; ++i) systemSignalAction(restoredSignals[i], &previous[i], nullptr);
    keyboardFd = -1;
    systemClose(fd);
    return key;
}
