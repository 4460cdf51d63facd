// In-memory checks with the program's decoders. Those work over file handles
// through the program's global streams, so each member's packed data goes
// into an anonymous in-memory file (memfd) for inputStream and the decoded
// bytes into a second one for outputStream: nothing touches the disk. The
// extraction gives outputStream the new file instead. The decoders draw
// their progress bar on standard output; descriptor 1 points at /dev/null
// while they run, so the tool's own output stays clean.
#include "tools/make/member_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "decode/decode_state.h"
#include "driver/extract_member.h"
#include "driver/member_walk.h"
#include "driver/program_start.h"
#include "stream/buffered_stream.h"

namespace selfext {

namespace {

uint8_t inputArea[maximumBufferSize];
uint8_t outputArea[maximumBufferSize];

bool openMemoryFile(const char* name, int& fd, std::string& error) {
    fd = memfd_create(name, MFD_CLOEXEC);
    // The program's streams keep handles in 16 bits.
    if (fd < 0 || fd > INT16_MAX) {
        error = std::string("cannot create an in-memory file: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

bool refill(int fd, const uint8_t* bytes, size_t count) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    while (count != 0) {
        ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return lseek(fd, 0, SEEK_SET) == 0;
}

// Runs the decoder of `member` with descriptor 1 on /dev/null; the console
// buffer is flushed there before descriptor 1 is given back. Gives false,
// with errno that of the write, when a write of decoded bytes failed.
bool decodeQuietly(const ReadMember& member, uint16_t& crc) {
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink >= 0) dup2(sink, STDOUT_FILENO);
    std::jmp_buf escape;
    bool written = false;  // not changed between the setjmp and a jump back to it
    if (setjmp(escape) == 0) {
        decoderExit = &escape;
        crc = decodeMember(member.method, member.compressedSize);
        flush(outputStream);
        written = true;
    }
    decoderExit = nullptr;
    int writeError = decoderExitErrno;
    flushConsole();
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        ::close(saved);
    } else {
        ::close(STDOUT_FILENO);
    }
    if (sink >= 0) ::close(sink);
    errno = writeError;
    return written;
}

bool failWith(const char* what, std::string& error) {
    error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::jmp_buf* decoderExit = nullptr;
int decoderExitErrno = 0;

bool isDecodable(uint8_t method) {
    return method == methodStoredOld || method == methodStored || method == methodLzwWithRuns ||
           method == methodLzw || method == methodAdaptiveLzw;
}

MemoryDecoder::~MemoryDecoder() {
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
}

bool startDecoding(MemoryDecoder& decoder, std::string& error) {
    if (!openMemoryFile("selfext-packed", decoder.input, error) ||
        !openMemoryFile("selfext-unpacked", decoder.output, error))
        return false;
    // The state a fresh run of the program starts with. It carries over
    // from member to member as it does in a run.
    bufferSize = maximumBufferSize;
    inputBuffer = inputArea;
    outputBuffer = outputArea;
    decodeState = DecodeState{};
    return true;
}

bool decodeMemberInto(MemoryDecoder& decoder, const std::vector<uint8_t>& file, const ReadMember& member,
                      int outputFd, MemberCheck& check, std::string& error) {
    check = MemberCheck{};
    check.hasDecoder = isDecodable(member.method);
    if (!check.hasDecoder) return true;
    // The program's streams keep handles in 16 bits.
    if (outputFd < 0 || outputFd > INT16_MAX) {
        errno = EBADF;
        return failWith("cannot decode into the file", error);
    }
    size_t available = member.truncated ? file.size() - member.dataOffset : member.compressedSize;
    if (!refill(decoder.input, file.data() + member.dataOffset, available))
        return failWith("cannot fill an in-memory file", error);
    inputStream = BufferedStream{};
    inputStream.handle = static_cast<int16_t>(decoder.input);
    init(inputStream, inputBuffer, bufferSize);
    outputStream = BufferedStream{};
    outputStream.handle = static_cast<int16_t>(outputFd);
    init(outputStream, outputBuffer, bufferSize);

    decoderExitErrno = 0;
    if (!decodeQuietly(member, check.crc)) {
        check.writeError = errno != 0 ? errno : EIO;
        return true;
    }
    struct stat info;
    if (fstat(outputFd, &info) != 0) return failWith("cannot measure the decoded file", error);
    check.length = static_cast<uint64_t>(info.st_size);
    check.good = !member.truncated && check.crc == member.crc && check.length == member.unpackedSize;
    return true;
}

bool checkMembers(const std::vector<uint8_t>& file, const ReadArchive& archive,
                  std::vector<MemberCheck>& checks, std::string& error) {
    MemoryDecoder decoder;
    checks.assign(archive.members.size(), MemberCheck{});
    bool ready = startDecoding(decoder, error);
    for (size_t i = 0; ready && i < archive.members.size(); ++i) {
        ready = refill(decoder.output, nullptr, 0) || failWith("cannot empty an in-memory file", error);
        ready = ready && decodeMemberInto(decoder, file, archive.members[i], decoder.output, checks[i], error);
    }
    return ready;
}

std::string verdictOf(const ReadMember& member, const MemberCheck& check) {
    if (!check.hasDecoder) return "cannot be decoded: no decoder for method " + std::to_string(member.method);
    if (check.writeError != 0)
        return std::string("not checked: the decoded bytes could not be held in memory (") +
               std::strerror(check.writeError) + ")";
    if (member.truncated) return "cut short, file damaged";
    if (check.crc != member.crc) return "CRC mismatch, file damaged";
    if (check.length != member.unpackedSize)
        return "length mismatch (" + std::to_string(check.length) + " bytes decoded, " +
               std::to_string(member.unpackedSize) + " expected), file damaged";
    return "ok";
}

}  // namespace selfext
