// Extraction into a directory. The order for each member: its name and
// method are judged first, then an existing name is looked at (kept without
// --force, before any decoding), then the member is decoded in memory, and
// only then is its file created, written, given the archive's date and time
// and closed. A member that does not match its header is still written, as
// the program writes it, and reported as damaged.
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

const char kKept[] = "exists; kept (use --force to replace it)";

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
        result = errno == EEXIST ? outcome(ExtractOutcome::kept, kKept)
                                 : outcome(ExtractOutcome::failed, "cannot create the file: " + systemText());
    }
    return fd;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length != 0) {
        ssize_t put = ::write(fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        bytes += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

// Writes the decoded bytes to a new file, then the date and time (the
// program's own reading of the MS-DOS words), then closes it.
ExtractedMember writeMember(int directory, const std::string& name, bool force, const ReadMember& member,
                            const MemoryDecoder& decoder) {
    ExtractedMember result;
    int fd = createFor(directory, name, force, result);
    if (fd < 0) return result;
    bool written = writeAll(fd, decoder.decoded, decoder.decodedLength);
    if (written) platformSetDosTime(static_cast<int16_t>(fd), member.date, member.time);
    std::string failure = written ? "" : systemText();
    if (::close(fd) != 0 && written) {
        written = false;
        failure = systemText();
    }
    if (!written) return outcome(ExtractOutcome::failed, "cannot write the file: " + failure + "; it is incomplete");
    return outcome(ExtractOutcome::extracted, "");
}

ExtractedMember extractOne(const std::vector<uint8_t>& file, const ReadMember& member, int directory, bool force,
                           MemoryDecoder& decoder, std::string& error, bool& ready) {
    std::string refusal;
    std::string name = extractedFileName(member.name, refusal);
    if (name.empty()) return outcome(ExtractOutcome::refused, refusal);
    ExtractedMember result;
    if (!isDecodable(member.method)) {
        result = outcome(ExtractOutcome::refused, "refused: no decoder for method " + std::to_string(member.method));
    } else if (struct stat info; !force && exists(directory, name, info)) {
        result = outcome(ExtractOutcome::kept, kKept);
    } else {
        MemberCheck check;
        ready = decodeInMemory(decoder, file, member, check, error);
        if (!ready) return outcome(ExtractOutcome::failed, error);
        result = writeMember(directory, name, force, member, decoder);
        if (result.outcome == ExtractOutcome::extracted && !check.good)
            result = outcome(ExtractOutcome::damaged, verdictOf(member, check) + " (written as decoded)");
        result.check = check;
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
    if (name.empty()) {
        refusal = "refused: no file name is left once its directory part is cut";
    } else if (name == "." || name == "..") {
        refusal = "refused: '" + name + "' names no file";
        name.clear();
    }
    return name;
}

bool extractMembers(const std::vector<uint8_t>& file, const ReadArchive& archive, int directory, bool force,
                    const ExtractEvents& events, std::string& error) {
    MemoryDecoder decoder;
    bool ready = startDecoding(decoder, error);
    for (size_t i = 0; ready && i < archive.members.size(); ++i) {
        if (events.starting) events.starting(i);
        ExtractedMember result = extractOne(file, archive.members[i], directory, force, decoder, error, ready);
        if (ready && events.finished) events.finished(i, result);
    }
    return ready;
}

}  // namespace selfext
