// The pseudo-terminal runner. The parent keeps the slave side open itself
// (without making it its own terminal) for two reasons: the terminal's state
// survives the child's end, so the modes and any unread input can be
// inspected afterwards, and the master never reports a hang-up while the run
// is in progress.
#include "tests/support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace selfext::test {

namespace {

const char promptEnding[] = " exists.  Overwrite it? ";
const int pollMilliseconds = 1;

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends whatever `fd` holds now; false once it has reached its end.
bool drain(int fd, std::string& sink) {
    for (;;) {
        char block[4096];
        ssize_t got = read(fd, block, sizeof block);
        if (got > 0) {
            sink.append(block, static_cast<size_t>(got));
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Prompts whose key has been echoed: the prompt text and at least one byte.
int answeredPrompts(const std::string& output) {
    int count = 0;
    const std::string prompt = promptEnding;
    for (size_t at = output.find(prompt); at != std::string::npos; at = output.find(prompt, at + 1))
        if (at + prompt.size() < output.size()) ++count;
    return count;
}

// Puts `bytes` into the terminal's input queue without echo, and waits until
// the line discipline holds them, so that they are typed before the child runs.
void typeAhead(int master, int observer, const std::string& bytes) {
    struct termios normal, quiet;
    tcgetattr(observer, &normal);
    quiet = normal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(observer, TCSANOW, &quiet);
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("type-ahead write failed");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 0;
    while (ioctl(observer, FIONREAD, &queued) == 0 && queued < static_cast<int>(bytes.size())) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("type-ahead lost");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tcsetattr(observer, TCSANOW, &normal);
}

// Reads what was typed but never taken, switching to non-canonical mode so
// that bytes without a line end show too.
std::string unreadInput(int observer) {
    struct termios raw;
    tcgetattr(observer, &raw);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(observer, TCSANOW, &raw);
    std::string left;
    setNonBlocking(observer);
    drain(observer, left);
    return left;
}

[[noreturn]] void runChild(const TerminalRunOptions& options, const char* slaveName, int master,
                           int observer, const int outPipe[2]) {
    setsid();
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    int out = options.outputToTerminal ? slave : outPipe[1];
    dup2(out, 1);
    dup2(out, 2);
    if (slave > 2) close(slave);
    close(master);
    close(observer);
    if (outPipe[0] >= 0) close(outPipe[0]);
    if (outPipe[1] > 2) close(outPipe[1]);
    execProgram(options.run);
}

}  // namespace

TerminalRunResult runWithTerminal(const TerminalRunOptions& options) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
    std::string slaveName = ptsname(master);
    int observer = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (observer < 0) throw std::runtime_error("cannot open " + slaveName);

    // Canonical mode with echo, as a shell leaves it, but output unprocessed
    // so that the program's bytes arrive exactly as written.
    struct termios mode;
    tcgetattr(observer, &mode);
    mode.c_lflag |= ICANON | ECHO | ISIG;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(observer, TCSANOW, &mode);
    if (!options.typeAhead.empty()) typeAhead(master, observer, options.typeAhead);

    TerminalRunResult result;
    tcgetattr(master, &mode);
    result.localModesBefore = mode.c_lflag;

    int outPipe[2] = {-1, -1};
    if (!options.outputToTerminal && pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    prepareRun(options.run);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) runChild(options, slaveName.c_str(), master, observer, outPipe);
    if (outPipe[1] >= 0) close(outPipe[1]);

    int outputFd = options.outputToTerminal ? master : outPipe[0];
    setNonBlocking(outputFd);
    bool outputOpen = true;
    bool readyForPrompt = true;
    int status = 0;
    bool exited = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.run.timeoutSeconds);
    while (!exited) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        if (outputOpen) outputOpen = drain(outputFd, result.output);
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        tcgetattr(master, &mode);
        bool canonical = (mode.c_lflag & ICANON) != 0;
        if (!canonical && readyForPrompt) {
            int prompt = result.prompts++;
            readyForPrompt = false;
            if (options.atPrompt) options.atPrompt(child);
            if (prompt == options.interruptAtPrompt) {
                kill(child, options.interruptSignal);
            } else if (prompt < static_cast<int>(options.keys.size())) {
                const std::string& key = options.keys[prompt];
                if (write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
                    throw std::runtime_error("key write failed");
            }
        } else if (!readyForPrompt &&
                   (canonical || (options.outputToTerminal && answeredPrompts(result.output) >= result.prompts))) {
            readyForPrompt = true;
        }
        struct pollfd wait = {outputOpen ? outputFd : -1, POLLIN, 0};
        poll(&wait, 1, pollMilliseconds);
    }
    // Whatever is still in the pipe or the terminal's output queue.
    if (!options.outputToTerminal) {
        int flags = fcntl(outputFd, F_GETFL);
        fcntl(outputFd, F_SETFL, flags & ~O_NONBLOCK);
    }
    drain(outputFd, result.output);
    if (!options.outputToTerminal) close(outPipe[0]);

    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    tcgetattr(master, &mode);
    result.localModesAfter = mode.c_lflag;
    result.strayInput = unreadInput(observer);
    close(observer);
    close(master);
    return result;
}

}  // namespace selfext::test
