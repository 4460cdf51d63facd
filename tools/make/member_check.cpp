// In-memory checks with the program's decoders. Those work over file handles
// through the program's global streams: inputStream reads a member's packed
// data from the regular file it stands in, as the program reads its own
// file (a stream read back is one too, held in a temporary file), or from
// an anonymous in-memory file (memfd) that holds it when the archive's
// bytes are in memory (the one --check has just packed); outputStream
// writes the decoded bytes into a pipe whose reader counts them, so nothing
// touches the disk and nothing of a member is kept. The extraction gives
// outputStream the new file instead. The decoders' console text goes
// nowhere (tool_platform.cpp), so the tool's own output stays clean.
#include "tools/make/member_check.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "decode/decode_state.h"
#include "driver/decode_over_handles.h"
#include "driver/extract_member.h"
#include "driver/program_start.h"
#include "format/archive_format.h"
#include "stream/program_streams.h"
#include "tools/pack/memory_file.h"

namespace selfext {

namespace {

uint8_t inputArea[maximumBufferSize];
uint8_t outputArea[maximumBufferSize];

bool openMemoryFile(const char* name, int& fd, std::string& error) {
    fd = createMemoryFile(name, nullptr, 0);
    if (fd < 0) error = std::string("cannot create an in-memory file: ") + std::strerror(errno);
    return fd >= 0;
}

// Runs the decoder of `member` from the packed bytes behind `inputFd` into
// `outputFd`. Gives false, with errno that of the write, when a write of
// decoded bytes failed.
bool decodeQuietly(int inputFd, int outputFd, const ReadMember& member, uint16_t& crc) {
    std::jmp_buf escape;
    // Volatile: a jump back must find it false, which an optimizing compiler
    // need not keep for a plain local across setjmp (gcc 12 for aarch64 made
    // a failed write look like a finished decoding).
    volatile bool written = false;
    if (setjmp(escape) == 0) {
        decoderExit = &escape;
        crc = decodeOverHandles(static_cast<int16_t>(inputFd), static_cast<int16_t>(outputFd), member.method,
                                member.compressedSize);
        written = true;
    }
    decoderExit = nullptr;
    errno = decoderExitErrno;
    return written;
}

bool failWith(const char* what, std::string& error) {
    error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

// Puts the input stream's handle at the member's packed data: the regular
// file itself, or the in-memory file filled with the data. Gives the handle,
// or -1 with errno set.
int stagePackedData(MemoryDecoder& decoder, const ArchiveFile& file, const ReadMember& member) {
    if (file.fd >= 0) {
        if (file.fd > INT16_MAX) {
            errno = EBADF;
            return -1;
        }
        return lseek(file.fd, static_cast<off_t>(member.dataOffset), SEEK_SET) < 0 ? -1 : file.fd;
    }
    size_t available = member.truncated ? file.size - member.dataOffset : member.compressedSize;
    return refillMemoryFile(decoder.input, file.data + member.dataOffset, available) ? decoder.input : -1;
}

}  // namespace

std::jmp_buf* decoderExit = nullptr;
int decoderExitErrno = 0;

MemoryDecoder::~MemoryDecoder() {
    if (input >= 0) ::close(input);
}

bool startDecoding(MemoryDecoder& decoder, std::string& error) {
    if (!openMemoryFile("selfext-packed", decoder.input, error)) return false;
    // The state a fresh run of the program starts with. It carries over
    // from member to member as it does in a run.
    bufferSize = maximumBufferSize;
    inputBuffer = inputArea;
    outputBuffer = outputArea;
    decodeState = DecodeState{};
    return true;
}

namespace {

// Decodes `member` into `outputFd` and gives true when the decoder ran to
// its end (check.crc set); false otherwise, with the check saying why, or
// `error` when the files themselves fail (`ready` false then).
bool decodeInto(MemoryDecoder& decoder, const ArchiveFile& file, const ReadMember& member, int outputFd,
                MemberCheck& check, std::string& error, bool& ready) {
    check = MemberCheck{};
    check.hasDecoder = hasDecoder(member.method);
    ready = true;
    if (!check.hasDecoder) return false;
    // The program's streams keep handles in 16 bits.
    if (outputFd < 0 || outputFd > INT16_MAX) {
        errno = EBADF;
        ready = failWith("cannot decode into the file", error);
        return false;
    }
    int input = stagePackedData(decoder, file, member);
    if (input < 0) {
        check.stagingError = errno != 0 ? errno : EIO;
        return false;
    }
    decoderExitErrno = 0;
    if (!decodeQuietly(input, outputFd, member, check.crc)) {
        check.writeError = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

void judge(const ReadMember& member, uint64_t length, MemberCheck& check) {
    check.length = length;
    check.good = !member.truncated && check.crc == member.crc && check.length == member.unpackedSize;
}

// Where a check's decoded bytes go: one pipe, drained by a thread that
// counts the bytes and drops them. So no member's bytes are held anywhere,
// whatever its size, and no file-size limit applies to them (an in-memory
// file is a file). Whoever takes bytes from the pipe, the thread while a
// member is decoded or take() once it is done, holds the lock and adds what
// it takes to the count: so the count of one member is exact, and the thread
// is never waited for. (A thread or a pipe per member cost 25 to 50 us each,
// two thirds of checking 2,000 members of 1 KB.)
class CountingSink {
public:
    CountingSink() = default;
    CountingSink(const CountingSink&) = delete;
    CountingSink& operator=(const CountingSink&) = delete;
    ~CountingSink() {
        if (input_ >= 0) ::close(input_);  // the thread sees the pipe's end
        if (drain_.joinable()) drain_.join();
        if (output_ >= 0) ::close(output_);
    }

    bool start(std::string& error) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return failWith("cannot create a pipe", error);
        output_ = ends[0];
        input_ = ends[1];
        try {
            drain_ = std::thread([this] { drainWhileOpen(); });
        } catch (const std::system_error& failure) {
            error = std::string("cannot start a thread: ") + failure.what();
            return false;
        }
        return true;
    }

    int input() const { return input_; }

    // The count of the bytes written since the last call, all taken from the pipe.
    uint64_t take() {
        std::lock_guard<std::mutex> hold(mutex_);
        moveAvailable();
        uint64_t count = count_;
        count_ = 0;
        return count;
    }

private:
    // Under the lock: reads exactly what the pipe holds, so it never blocks.
    void moveAvailable() {
        static thread_local uint8_t block[1 << 16];
        for (;;) {
            int available = 0;
            if (ioctl(output_, FIONREAD, &available) != 0 || available <= 0) return;
            ssize_t got = ::read(output_, block, std::min(sizeof block, static_cast<size_t>(available)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            count_ += static_cast<uint64_t>(got);
        }
    }

    void drainWhileOpen() {
        for (;;) {
            struct pollfd readable = {output_, POLLIN, 0};
            if (poll(&readable, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((readable.revents & POLLIN) == 0) return;  // the write end is closed
            std::lock_guard<std::mutex> hold(mutex_);
            moveAvailable();
        }
    }

    std::mutex mutex_;
    std::thread drain_;
    int input_ = -1, output_ = -1;
    uint64_t count_ = 0;
};

}  // namespace

bool decodeMemberInto(MemoryDecoder& decoder, const ArchiveFile& file, const ReadMember& member, int outputFd,
                      MemberCheck& check, std::string& error) {
    bool ready = true;
    if (!decodeInto(decoder, file, member, outputFd, check, error, ready)) return ready;
    struct stat info;
    if (fstat(outputFd, &info) != 0) return failWith("cannot measure the decoded file", error);
    judge(member, static_cast<uint64_t>(info.st_size), check);
    return true;
}

bool checkMembers(const ArchiveFile& file, const ReadArchive& archive,
                  std::vector<MemberCheck>& checks, std::string& error) {
    MemoryDecoder decoder;
    checks.assign(archive.members.size(), MemberCheck{});
    CountingSink sink;
    bool ready = startDecoding(decoder, error) && sink.start(error);
    for (size_t i = 0; ready && i < archive.members.size(); ++i) {
        bool decoded = decodeInto(decoder, file, archive.members[i], sink.input(), checks[i], error, ready);
        uint64_t length = sink.take();
        if (decoded) judge(archive.members[i], length, checks[i]);
    }
    return ready;
}

bool fileCutShort(const ArchiveFile& file) {
    struct stat info;
    return file.fd >= 0 && fstat(file.fd, &info) == 0 && static_cast<uint64_t>(info.st_size) < file.size;
}

bool notChecked(const MemberCheck& check) { return check.stagingError != 0 || check.writeError != 0; }

std::string verdictOf(const ReadMember& member, const MemberCheck& check) {
    if (!check.hasDecoder) return "cannot be decoded: no decoder for method " + std::to_string(member.method);
    if (check.stagingError != 0)
        return std::string("not checked: its packed data could not be held in memory (") +
               std::strerror(check.stagingError) + ")";
    if (check.writeError != 0)
        return std::string("not checked: the decoded bytes could not be passed on (") +
               std::strerror(check.writeError) + ")";
    if (member.truncated) return "cut short, file damaged";
    if (check.crc != member.crc) return "CRC mismatch, file damaged";
    if (check.length != member.unpackedSize)
        return "length mismatch (" + std::to_string(check.length) + " bytes decoded, " +
               std::to_string(member.unpackedSize) + " expected), file damaged";
    return "ok";
}

}  // namespace selfext
