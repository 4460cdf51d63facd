// Writing an output atomically (see output_file.h). The output is written
// from the pieces it is made of (the program, headers, packed data), so
// that a large archive is never copied into one buffer just to be written.
#include "tools/pack/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace selfext {

namespace {

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// What stands at a name, for the refusal to replace it.
const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string existsMessage(const std::string& path, const ExistingOutput& existing) {
    return path + " exists; " + existing.howToReplace;
}

// Moves the finished temporary file to `path` only if nothing stands there.
// A file system without the no-replace rename gets a hard link, which fails
// on an existing name just the same, and the temporary name goes.
bool renameWithoutReplacing(const std::string& temporary, const std::string& path) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temporary.c_str(), path.c_str()) != 0) return false;
    ::unlink(temporary.c_str());
    return true;
}

}  // namespace

// Writes every piece in order, as many as one writev takes at a time; a
// short write resumes inside the piece where it stopped.
bool writePieces(int fd, const std::vector<ByteRange>& pieces) {
    size_t next = 0, doneInNext = 0;
    std::vector<struct iovec> vectors;
    while (next < pieces.size()) {
        vectors.clear();
        for (size_t i = next; i < pieces.size() && vectors.size() < IOV_MAX; ++i) {
            size_t skip = i == next ? doneInNext : 0;
            vectors.push_back({const_cast<uint8_t*>(pieces[i].data) + skip, pieces[i].size - skip});
        }
        ssize_t put = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        size_t left = static_cast<size_t>(put);
        if (left == 0 && pieces[next].size - doneInNext != 0) return false;
        while (next < pieces.size() && left >= pieces[next].size - doneInNext) {
            left -= pieces[next].size - doneInNext;
            doneInNext = 0;
            ++next;
        }
        doneInNext += left;
    }
    return true;
}

namespace {

// --- The temporary file and the signals that would leave it behind ---------
//
// While the temporary file exists, SIGINT, SIGTERM and SIGHUP remove it
// before they end the process, so that an interrupted tool leaves nothing.
// The signals are held back from just before mkstemp until the name is
// known, and again from just before the rename: no signal can come between
// the file's creation (or its rename) and the handler's knowing of it.

const int cleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP};
const size_t cleanedUpCount = sizeof cleanedUpSignals / sizeof cleanedUpSignals[0];

// The temporary file to remove, or null; read by the handler.
std::atomic<const char*> temporaryToRemove{nullptr};

void removeTemporaryAndDie(int signalNumber) {
    const char* temporary = temporaryToRemove.load();
    if (temporary != nullptr) ::unlink(temporary);
    // SA_RESETHAND has put the default action back: raised again, the
    // signal ends the process as it would have without the handler.
    raise(signalNumber);
}

class TemporaryCleanup {
public:
    // Installs the handlers (not for a signal the process ignores, as under
    // nohup) with the signals held back.
    TemporaryCleanup() {
        sigemptyset(&signals_);
        for (int signalNumber : cleanedUpSignals) sigaddset(&signals_, signalNumber);
        sigprocmask(SIG_BLOCK, &signals_, &mask_);
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndDie;
        action.sa_mask = signals_;
        action.sa_flags = SA_RESETHAND;
        for (size_t i = 0; i < cleanedUpCount; ++i) {
            sigaction(cleanedUpSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) sigaction(cleanedUpSignals[i], &action, nullptr);
        }
    }
    TemporaryCleanup(const TemporaryCleanup&) = delete;
    TemporaryCleanup& operator=(const TemporaryCleanup&) = delete;
    // From here a signal removes `path`, which must outlive this object.
    void watch(const char* path) {
        temporaryToRemove.store(path);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }
    // From here the signals wait until the object goes.
    void holdSignals() { sigprocmask(SIG_BLOCK, &signals_, nullptr); }
    // A signal that came while held is taken as the mask comes back, with
    // the handling the process had before.
    ~TemporaryCleanup() {
        holdSignals();
        temporaryToRemove.store(nullptr);
        for (size_t i = 0; i < cleanedUpCount; ++i) sigaction(cleanedUpSignals[i], &previous_[i], nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    sigset_t signals_, mask_;
    struct sigaction previous_[cleanedUpCount];
};

}  // namespace

bool sameFileAsAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    struct stat target;
    if (stat(output.c_str(), &target) != 0) return false;  // nothing there yet: no input can be it
    for (const std::string& input : inputs) {
        struct stat info;
        if (stat(input.c_str(), &info) != 0 || info.st_dev != target.st_dev || info.st_ino != target.st_ino) continue;
        error = output + ": the same file as the input " + input + "; nothing written";
        return true;
    }
    return false;
}

std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string outputRefusal(const std::string& path, const ExistingOutput& existing) {
    // Only what can be looked at is refused here; a name that cannot be
    // looked at cannot be written either, and the write says why.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return "";
    if (!S_ISREG(info.st_mode)) return path + " is " + kindOf(info.st_mode) + "; only a regular file is ever replaced";
    return existing.replaceRegular ? "" : existsMessage(path, existing);
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool executable,
                         std::string& error, const ExistingOutput& existing) {
    return writePiecesAtomically(path, {{bytes.data(), bytes.size()}}, executable, error, existing);
}

bool writePiecesAtomically(const std::string& path, const std::vector<ByteRange>& pieces, bool executable,
                           std::string& error, const ExistingOutput& existing) {
    error = outputRefusal(path, existing);
    if (!error.empty()) return false;
    size_t slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string pattern = directory + "/.selfext-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    TemporaryCleanup cleanup;
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a temporary file in", directory);
        return false;
    }
    const std::string temporary(name.data());
    cleanup.watch(temporary.c_str());
    mode_t mask = umask(0);
    umask(mask);
    // No fsync: the rename already keeps a half-written file from ever
    // standing under `path`, and what is written is made again from its
    // inputs, like a linker's output; forcing it to the disk would cost the
    // packing a tenth of its time.
    bool written = false;
    try {
        written = writePieces(fd, pieces) && fchmod(fd, (executable ? 0777 : 0666) & ~mask) == 0;
    } catch (...) {  // out of memory for the write's vectors: the temporary file goes
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) written = false;
    cleanup.holdSignals();
    if (!written) {
        error = systemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    // Looked at again right before the rename: what came to stand at the
    // name while the output was written is not replaced either.
    error = existing.replaceRegular ? outputRefusal(path, existing) : "";
    bool moved = error.empty() && (existing.replaceRegular ? ::rename(temporary.c_str(), path.c_str()) == 0
                                                           : renameWithoutReplacing(temporary, path));
    if (!moved) {
        if (error.empty()) error = errno == EEXIST ? existsMessage(path, existing) : systemError("cannot write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace selfext
