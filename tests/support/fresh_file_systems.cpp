// Two fresh tmpfs mounts in a child's private mount namespace.
#include "tests/support/fresh_file_systems.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace selfext::test {

namespace {

// The child's exit status when the body did not run.
const int skippedStatus = 77;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeSmallFile(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return written;
}

// A user namespace in which this user is root, which may then make a
// mount namespace of its own.
std::string enterUserNamespace() {
    uid_t user = geteuid();
    gid_t group = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return systemError("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    if (!writeSmallFile("/proc/self/setgroups", "deny") ||
        !writeSmallFile("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
        !writeSmallFile("/proc/self/gid_map", "0 " + std::to_string(group) + " 1"))
        return systemError("mapping the user into its namespace");
    return "";
}

// Why the two mounts could not be made, or "" once they stand.
std::string mountBoth(const std::string& first, const std::string& second) {
    std::string refused = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 ? "" : enterUserNamespace();
    if (!refused.empty()) return refused;
    // Private, so that nothing mounted here reaches the namespace it came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return systemError("making / private");
    for (const std::string& at : {first, second})
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") != 0) return systemError("mounting a tmpfs on " + at);
    return "";
}

[[noreturn]] void runChild(const std::string& first, const std::string& second,
                           const std::function<std::string()>& body, int report) {
    std::string skipped = mountBoth(first, second);
    if (skipped.empty()) {
        try {
            skipped = body();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "exception: " << error.what();
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (!skipped.empty()) {
        ssize_t ignored = write(report, skipped.data(), skipped.size());
        (void)ignored;
        _exit(skippedStatus);
    }
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

FreshFileSystemsRun onTwoFreshFileSystems(const std::string& first, const std::string& second,
                                          const std::function<std::string()>& body) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Whatever the parent has buffered must not be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(report[0]);
        runChild(first, second, body, report[1]);
    }
    close(report[1]);
    FreshFileSystemsRun run;
    char block[512];
    for (ssize_t got; (got = read(report[0], block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        run.skipped.append(block, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    bool exited = WIFEXITED(status);
    if (exited && WEXITSTATUS(status) == skippedStatus && run.skipped.empty()) run.skipped = "skipped";
    run.passed = exited && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace selfext::test
