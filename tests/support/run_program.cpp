#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/sample_data.h"
#include "tools/pack/join.h"
#include "tools/pack/output_file.h"

namespace selfext::test {

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs this writable string, and path_ takes
    // the name only once the directory exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "selfext-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overloads that take an error_code report failures there instead of throwing, because an
    // exception leaving a destructor would end the whole test process.
    std::error_code ignored;
    // A test may leave read-only directories behind; open them up first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators pass on whitespace and zero bytes unchanged; the empty braces are
    // the end iterator, so an empty file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<std::string> directoryNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so comparisons of the result depend on this sort.
    std::sort(names.begin(), names.end());
    return names;
}

std::string programPath() { return SELFEXT_PROGRAM_PATH; }
std::string joinToolPath() { return SELFEXT_JOIN_PATH; }
std::string makeToolPath() { return SELFEXT_MAKE_PATH; }
std::string sourceDirectory() { return SELFEXT_SOURCE_DIR; }
std::string openRaceProgramPath() { return OPEN_RACE_PROGRAM_PATH; }
std::string toolHooksPath() { return TOOL_HOOKS_PATH; }
std::string memoryStarveHookPath() { return MEMORY_STARVE_HOOK_PATH; }

std::vector<std::pair<std::string, std::string>> preloading(const std::string& path) {
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // Options in ASAN_OPTIONS are separated by colons: a caller's "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". Unset and empty are treated alike, which avoids a
    // leading colon.
    std::string options = asanOptions != nullptr && *asanOptions != 0 ? std::string(asanOptions) + ":" : "";
    return {{"LD_PRELOAD", path}, {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

namespace {

const size_t largeTextLength = 4 << 20;
const size_t largeBinaryLength = 3 << 20;

// `real`, then as many bytes of `generated` as make it `length` long.
Bytes filledUp(Bytes real, size_t length, const Bytes& generated) {
    // `generated` must hold at least the missing count; the callers pass a full `length` of it, so
    // even an empty `real` can be filled. With 1 MiB real and a length of 4 MiB, the first 3 MiB
    // of `generated` are appended. Input that is already longer is kept whole, not cut.
    if (real.size() < length) real.insert(real.end(), generated.begin(), generated.begin() + (length - real.size()));
    return real;
}

}  // namespace

const std::vector<Sample>& largeSamples() {
    static const std::vector<Sample> samples = {
        {"TEXT.TXT", filledUp(joinedFiles(projectSourcePaths(sourceDirectory())), largeTextLength,
                              textLike(largeTextLength, 1))},
        {"BINARY.BIN", filledUp(joinedFiles({programPath(), joinToolPath(), makeToolPath()}), largeBinaryLength,
                                binaryLike(largeBinaryLength, 2))},
    };
    return samples;
}

std::string makeJoined(const std::string& directory, const std::vector<uint8_t>& archive,
                       const std::string& ownName, const std::string& programFile) {
    std::vector<uint8_t> program = readFileBytes(programFile), joined;
    std::string error;
    if (!joinBytes(program, archive, ownName, joined, error)) throw std::runtime_error(error);
    std::string path = directory + "/" + ownName;
    if (!writeFileAtomically(path, joined, true, error)) throw std::runtime_error(error);
    return path;
}

namespace {

// Reads both pipes until they close or the deadline passes. A terminal's
// master side counts as closed once a read fails (EIO when the slave is gone).
void collect(int outFd, int errFd, RunResult& result, std::chrono::steady_clock::time_point deadline) {
    // Both channels are polled together: were one drained first, a child that filled the other
    // would block on its write and neither side would move on.
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    while (open > 0) {
        // The time left is worked out anew on each pass, so steady output cannot extend the
        // deadline. It is cut to whole milliseconds, so less than one counts as expired; text
        // gathered until then stays in the result.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            return;
        }
        // An interrupted poll leaves revents unusable, so the loop starts over and checks the
        // deadline again.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed writer may show as POLLHUP without POLLIN; the read must still happen, to
            // fetch leftover bytes or to see the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char block[65536];
            ssize_t got = read(fds[i].fd, block, sizeof block);
            if (got > 0) {
                sinks[i]->append(block, static_cast<size_t>(got));
            } else {
                // poll skips negative descriptors, so the finished channel no longer wakes the
                // loop while the other one goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

std::vector<std::string> buildLauncher() {
    std::vector<std::string> words;
    std::string list = SELFEXT_TEST_LAUNCHER;
    for (size_t start = 0; start < list.size();) {
        // find gives npos after the last separator, and min turns that into the list's end. For
        // "a|b", the words end at 1 and 3, and start then becomes 4, which stops the loop. Empty
        // words are dropped, so an empty list gives no launcher.
        size_t end = std::min(list.find('|', start), list.size());
        if (end > start) words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

namespace {

// Whether the file at `path` starts with the built program's ELF header,
// which every joined copy keeps as it is and no tool has.
bool startsAsTheProgram(const std::string& path) {
    const size_t headerLength = 64;
    uint8_t header[headerLength], program[headerLength];
    // The pairs hold the arrays as plain pointers, so the length has to be passed separately. A
    // file that cannot be opened or is shorter than 64 bytes counts as not being the program.
    for (auto [file, bytes] : {std::pair{path, header}, std::pair{programPath(), program}}) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t got = read(fd, bytes, headerLength);
        close(fd);
        if (got != static_cast<ssize_t>(headerLength)) return false;
    }
    return std::memcmp(header, program, headerLength) == 0;
}

// valgrind's memcheck and its options, in the child before the exec. The
// report goes to a descriptor opened here, far above the standard ones:
// with --log-file, valgrind would keep its report on the lowest free
// descriptor, which is standard output when a test has closed it.
std::vector<std::string> memcheckWords(const std::string& logDirectory) {
    // Named by process and time, as process numbers come round again.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::string log = logDirectory + "/" + std::to_string(getpid()) + "-" + std::to_string(now.tv_sec) + "." +
                      std::to_string(now.tv_nsec) + ".log";
    int opened = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec off, so the
    // report's descriptor survives into valgrind.
    int logFd = opened < 0 ? -1 : fcntl(opened, F_DUPFD, 100);
    if (logFd < 0) _exit(126);
    close(opened);
    return {"valgrind", "--quiet", "--error-exitcode=" + std::to_string(memcheckErrorStatus),
            "--leak-check=full", "--track-origins=yes", "--vgdb=no", "--log-fd=" + std::to_string(logFd)};
}

}  // namespace

void prepareRun(const RunOptions& options) {
    // Must precede the fork's switch of user: mkdtemp makes directories with mode 0700, which user
    // nobody could neither enter nor write to.
    if (options.unprivileged && geteuid() == 0) chmod(options.workDirectory.c_str(), 0777);
}

namespace {

// Makes `root` the root directory: in a new user namespace that maps the
// caller to root (its own user where it is root already and no namespace
// may be made), then chroot.
bool enterRoot(const std::string& root) {
    const std::string user = std::to_string(getuid()), group = std::to_string(getgid());
    auto put = [](const char* path, const std::string& text) {
        int fd = open(path, O_WRONLY);
        bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        return written;
    };
    bool inNamespace = unshare(CLONE_NEWUSER) == 0 && put("/proc/self/setgroups", "deny") &&
                       put("/proc/self/uid_map", "0 " + user + " 1\n") &&
                       put("/proc/self/gid_map", "0 " + group + " 1\n");
    if (!inNamespace && user != "0") return false;
    return chroot(root.c_str()) == 0;
}

}  // namespace

void execProgram(const RunOptions& options) {
    std::string program = options.program.empty() ? options.workDirectory + "/SETUP.EXE" : options.program;
    if (options.standardInputDescriptor >= 0) {
        if (dup2(options.standardInputDescriptor, 0) < 0) _exit(126);
    } else {
        const char* input = options.standardInput.empty() ? "/dev/null" : options.standardInput.c_str();
        int inputFd = open(input, O_RDONLY);
        if (inputFd < 0 || dup2(inputFd, 0) < 0) _exit(126);
        if (inputFd != 0) close(inputFd);
    }
    if (!options.standardOutput.empty()) {
        int outputFd = open(options.standardOutput.c_str(), O_WRONLY);
        if (outputFd < 0 || dup2(outputFd, 1) < 0) _exit(126);
        if (outputFd != 1) close(outputFd);
    }
    if (!options.rootDirectory.empty()) clearenv();
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.fileSizeLimit >= 0) {
        struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit >= 0) {
        struct rlimit limit = {static_cast<rlim_t>(options.addressSpaceLimit),
                               static_cast<rlim_t>(options.addressSpaceLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.stackSoftLimit != 0) {
        auto bytes = [](long value) { return value < 0 ? RLIM_INFINITY : static_cast<rlim_t>(value); };
        struct rlimit limit = {bytes(options.stackSoftLimit), bytes(options.stackHardLimit)};
        if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
    }
    if (options.unprivileged && geteuid() == 0) {
        const gid_t nobodyGroup = 65534;
        const uid_t nobodyUser = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(nobodyUser) != 0) _exit(126);
    }
    const bool newRoot = !options.rootDirectory.empty();
    if (newRoot && !enterRoot(options.rootDirectory)) _exit(rootRefusedStatus);
    if (chdir(options.workDirectory.c_str()) != 0) _exit(126);
    std::vector<std::string> words = newRoot ? std::vector<std::string>{}
                                     : options.launcher.empty() ? buildLauncher() : options.launcher;
    const char* memcheckLogs = std::getenv("SELFEXT_MEMCHECK_LOGS");
    const bool underMemcheck = !newRoot && words.empty() && memcheckLogs && *memcheckLogs &&
                               options.fileSizeLimit != 0 && options.addressSpaceLimit < 0 &&
                               options.stackSoftLimit == 0 && startsAsTheProgram(program);
    if (underMemcheck) words = memcheckWords(memcheckLogs);
    words.push_back(program);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (int signalNumber : options.ignoredSignals) signal(signalNumber, SIG_IGN);
    for (int fd : options.closedDescriptors) close(fd);
    if (underMemcheck)
        execvp(argv[0], argv.data());
    else
        execv(argv[0], argv.data());
    _exit(127);
}

RunResult runProgram(const RunOptions& options) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    // errPipe[0] is then the terminal's master side, errPipe[1] its slave.
    bool errorsOpen = options.errorsToTerminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) == 0
                                               : pipe(errPipe) == 0;
    if (!errorsOpen) throw std::runtime_error("no pipe or terminal for standard error");
    prepareRun(options);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        setsid();  // no controlling terminal: /dev/tty cannot be opened
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        execProgram(options);
    }
    // The parent must drop its copies of the write ends, or the reads in collect would never meet
    // the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult result;
    collect(outPipe[0], errPipe[0], result,
            std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds));
    if (result.timedOut) kill(child, SIGKILL);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // Reaps the child after a kill as well, so no zombie stays. A timed-out run then normally
    // shows exitStatus -1 and SIGKILL as termSignal.
    waitpid(child, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

RunResult runArchive(const std::string& directory, const std::vector<uint8_t>& archive) {
    // Relies on makeJoined's default name being the SETUP.EXE that execProgram falls back to when
    // no program is given.
    makeJoined(directory, archive);
    RunOptions options;
    options.workDirectory = directory;
    return runProgram(options);
}

}  // namespace selfext::test
