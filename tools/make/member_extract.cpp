// Extraction into a directory. The order for each member: its name and
// method are judged first, then an existing name is looked at (kept without
// --force, before any decoding), then its file is created, the member
// decoded into it, and the file given the archive's date and time and
// closed. A member that does not match its header is still written, as the
// program writes it, and reported as damaged; one whose write fails keeps
// what was written and is reported, and the next member follows.
#include "tools/make/member_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/extract_member.h"
#include "platform/platform.h"

namespace selfext {

namespace {

ExtractedMember outcome(ExtractOutcome kind, const std::string& problem) {
    ExtractedMember result;
    result.outcome = kind;
    result.problem = problem;
    return result;
}

const char keptMessage[] = "exists; kept (use --force to replace it)";

std::string systemText() { return std::strerror(errno); }

// Never opens what stands at the name: O_EXCL fails on any name that exists,
// a symbolic link included, and O_NOFOLLOW keeps that so whatever the system.
int createNew(int directory, const std::string& name) {
    return openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool exists(int directory, const std::string& name, struct stat& info) {
    return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The new file at `name`, or -1 with `result` saying why. With `force`,
// whatever stands at the name and is not a directory is unlinked first (a
// link goes, not what it points to) and the creation tried once more.
int createFor(int directory, const std::string& name, bool force, ExtractedMember& result) {
    int fd = createNew(directory, name);
    if (fd < 0 && errno == EEXIST && force) {
        struct stat info;
        if (exists(directory, name, info) && S_ISDIR(info.st_mode)) {
            result = outcome(ExtractOutcome::kept, "exists as a directory; kept");
            return -1;
        }
        if (unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) {
            result = outcome(ExtractOutcome::failed, "cannot remove what stands at the name: " + systemText());
            return -1;
        }
        fd = createNew(directory, name);
    }
    if (fd >= 0 && fd > INT16_MAX) {  // the platform layer keeps handles in 16 bits
        ::close(fd);
        errno = EMFILE;
        fd = -1;
    }
    if (fd < 0) {
        result = errno == EEXIST ? outcome(ExtractOutcome::kept, keptMessage)
                                 : outcome(ExtractOutcome::failed, "cannot create the file: " + systemText());
    }
    return fd;
}

// Decodes the member straight into its new file `fd`, as the program does,
// then gives it the date and time (the program's own reading of the MS-DOS
// words) and closes it (`fd` is -1 then).
ExtractedMember fillMember(int directory, const std::string& name, int& fd, const ArchiveFile& file,
                           const ReadMember& member, MemoryDecoder& decoder, std::string& error, bool& ready) {
    ExtractedMember result;
    ready = decodeMemberInto(decoder, file, member, fd, result.check, error);
    int writeError = result.check.writeError;
    if (ready && writeError == 0) platformSetDosTime(static_cast<int16_t>(fd), member.date, member.time);
    if (::close(fd) != 0 && writeError == 0) writeError = errno;
    fd = -1;
    if (!ready) return outcome(ExtractOutcome::failed, error);
    if (result.check.stagingError != 0) {
        // Nothing was decoded: the empty file just made goes again.
        unlinkat(directory, name.c_str(), 0);
        return outcome(ExtractOutcome::failed, std::string("cannot hold its packed data in memory: ") +
                                                   std::strerror(result.check.stagingError) + "; not extracted");
    }
    if (writeError != 0) {
        result.outcome = ExtractOutcome::failed;
        result.problem = std::string("cannot write the file: ") + std::strerror(writeError) + "; it is incomplete";
    } else if (!result.check.good) {
        result.outcome = ExtractOutcome::damaged;
        result.problem = verdictOf(member, result.check) + " (written as decoded)";
    } else {
        result.outcome = ExtractOutcome::extracted;
    }
    return result;
}

// The member's new file, filled. Out of memory on the way, the file goes
// before the run ends: what it holds is neither the member nor what the
// program would write.
ExtractedMember writeMember(int directory, const std::string& name, bool force, const ArchiveFile& file,
                            const ReadMember& member, MemoryDecoder& decoder, std::string& error, bool& ready) {
    ExtractedMember result;
    int fd = createFor(directory, name, force, result);
    if (fd < 0) return result;
    try {
        result = fillMember(directory, name, fd, file, member, decoder, error, ready);
        result.created = result.check.stagingError == 0;
        return result;
    } catch (const std::bad_alloc&) {
        if (fd >= 0) ::close(fd);
        unlinkat(directory, name.c_str(), 0);
        throw MemberRemoved();
    }
}

ExtractedMember extractOne(const ArchiveFile& file, const ReadMember& member, int directory, bool force,
                           const FileIdentity& source, MemoryDecoder& decoder, std::string& error, bool& ready) {
    std::string refusal;
    std::string name = extractedFileName(member.name, refusal);
    if (name.empty()) return outcome(ExtractOutcome::refused, refusal);
    ExtractedMember result;
    if (!hasDecoder(member.method)) {
        result = outcome(ExtractOutcome::refused, "refused: no decoder for method " + std::to_string(member.method));
    } else if (struct stat info; exists(directory, name, info) && (!force || isSameFile(source, info))) {
        result = outcome(ExtractOutcome::kept, isSameFile(source, info) ? "the archive being extracted; kept" : keptMessage);
    } else {
        result = writeMember(directory, name, force, file, member, decoder, error, ready);
    }
    result.fileName = name;
    return result;
}

}  // namespace

std::string extractedFileName(const std::string& storedName, std::string& refusal) {
    MemberHeader header{};
    storedName.copy(header.name, sizeof header.name);
    char cut[sizeof header.name + 1];
    memberNameOf(header, cut);
    std::string name = cut;
    if (storedName.empty()) {
        refusal = "refused: its name is empty, so it names no file (the program cannot create it either)";
    } else if (name.empty()) {
        refusal = "refused: no file name is left once its directory part is cut";
    } else if (name == "." || name == "..") {
        refusal = "refused: '" + name + "' names no file";
        name.clear();
    }
    return name;
}

bool extractMembers(const ArchiveFile& file, const ReadArchive& archive, int directory, bool force,
                    const FileIdentity& source, const ExtractEvents& events, std::string& error) {
    MemoryDecoder decoder;
    bool ready = startDecoding(decoder, error);
    for (size_t i = 0; ready && i < archive.members.size(); ++i) {
        if (events.starting) events.starting(i);
        ExtractedMember result;
        try {
            result = extractOne(file, archive.members[i], directory, force, source, decoder, error, ready);
        } catch (const MemberRemoved&) {
            if (events.removed) events.removed(i, "not enough memory to finish it");
            throw;
        }
        // Cut short while it was read: this member's packed data may be
        // missing, and the members behind it are.
        if (ready && fileCutShort(file)) {
            if (result.created) unlinkat(directory, result.fileName.c_str(), 0);
            if (result.created && events.removed) events.removed(i, "its archive was cut short while it was decoded");
            error = "the archive's file was cut short while it was read";
            return false;
        }
        if (ready && events.finished) events.finished(i, result);
    }
    return ready;
}

}  // namespace selfext
