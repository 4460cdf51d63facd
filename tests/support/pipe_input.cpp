#include "tests/support/pipe_input.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace selfext::test {

namespace {

// All of `bytes` into `fd`, or false.
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

void holdBackPipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

std::thread writeIntoPipe(const std::string& namedPipe, int writeEnd, const std::vector<uint8_t>& bytes) {
    return std::thread([namedPipe, writeEnd, bytes] {
        holdBackPipeSignal();
        int fd = writeEnd;
        for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
            fd = open(namedPipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader opens it
            if (fd < 0) usleep(10000);
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        writeAll(fd, bytes);
        close(fd);
    });
}

int pipeWhoseWriterHasGone(const std::string& namedPipe, const std::vector<uint8_t>& bytes) {
    int ends[2] = {-1, -1};
    if (namedPipe.empty()) {
        if (pipe(ends) != 0) return -1;
    } else {
        // Opened for reading first without waiting for a writer, so that
        // the write end then opens at once.
        ends[0] = open(namedPipe.c_str(), O_RDONLY | O_NONBLOCK);
        ends[1] = ends[0] < 0 ? -1 : open(namedPipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (ends[0] >= 0) fcntl(ends[0], F_SETFL, 0);
    }
    // The whole input must fit in the pipe: nothing reads it yet.
    bool written = ends[1] >= 0 && fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) >= 0 &&
                   fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0 && writeAll(ends[1], bytes);
    if (ends[1] >= 0) close(ends[1]);
    if (!written && ends[0] >= 0) close(ends[0]);
    return written ? ends[0] : -1;
}

}  // namespace selfext::test
