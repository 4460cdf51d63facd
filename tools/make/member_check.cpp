// In-memory checks with the program's decoders. Those work over file handles
// through the program's global streams, so each member's packed data goes
// into an anonymous in-memory file (memfd) for inputStream and the decoded
// bytes into a second one for outputStream: nothing touches the disk. The
// extraction gives outputStream the new file instead. The decoders' console
// text goes nowhere (tool_platform.cpp), so the tool's own output stays
// clean.
#include "tools/make/member_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

std::jmp_buf* decoderExit = nullptr;
int decoderExitErrno = 0;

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
    check.hasDecoder = hasDecoder(member.method);
    if (!check.hasDecoder) return true;
    // The program's streams keep handles in 16 bits.
    if (outputFd < 0 || outputFd > INT16_MAX) {
        errno = EBADF;
        return failWith("cannot decode into the file", error);
    }
    size_t available = member.truncated ? file.size() - member.dataOffset : member.compressedSize;
    if (!refillMemoryFile(decoder.input, file.data() + member.dataOffset, available))
        return failWith("cannot fill an in-memory file", error);
    decoderExitErrno = 0;
    if (!decodeQuietly(decoder.input, outputFd, member, check.crc)) {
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
        ready = refillMemoryFile(decoder.output, nullptr, 0) || failWith("cannot empty an in-memory file", error);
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
