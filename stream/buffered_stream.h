// Buffered file stream over a handle and a caller's buffer.
//
// One record serves reading and writing. Both counts run down towards the
// end of the buffer, so one `end` pointer serves both directions: the next
// input byte is at end - readLeft, the next output byte goes to
// end - writeRoom. The per-byte paths below are inline in every caller's loop
// and enter the module only when the buffer is used up, so a byte costs one
// counter test, one subtraction and a decrement or two.
#pragma once
#include <stdint.h>

struct BufferedStream {
    int16_t handle;      // stored by the owner; the stream never opens or closes it
    uint16_t readLeft;   // read-ahead bytes not yet taken
    uint16_t writeRoom;  // bytes from the write position to the buffer's end
    uint8_t* buffer;     // first byte of the caller's buffer
    uint8_t* end;        // one past the valid bytes
    uint16_t size;       // capacity of the buffer, 1 to 65535
    uint16_t readCount;  // bytes that the last refill placed in the buffer
    uint16_t writeMark;  // size less the length of the pending output
    // Where the system's file pointer stands, as this stream moved it, or -1
    // when that is not known (after init, or after a move the system
    // refused): stream::position then asks the system once. The handle belongs to
    // this stream alone, so the walk's questions cost no system call.
    int64_t filePointer;
};

enum SeekOrigin { fromStart = 0, fromCurrent = 1, fromEnd = 2 };

// The page size of the files the streams read and write. A block read
// within a page of the buffer's size goes straight to its destination
// (readBlock), so a caller that ends its reads on page boundaries has them
// read directly.
static const uint16_t filePageBytes = 4096;

// The stream's operations named by bare verbs, in a namespace of their own
// (stream::fill, stream::seek) so that a call says what it acts on.
namespace stream {
void init(BufferedStream& stream, uint8_t* buffer, uint16_t size);
// Refills the buffer (writing back pending output first); gives its first
// byte, or -1 at the end of the file.
int16_t fill(BufferedStream& stream);
// Writes back the full buffer and starts it anew with `byte`.
uint8_t spill(BufferedStream& stream, uint8_t byte);
int flush(BufferedStream& stream);
int seek(BufferedStream& stream, int32_t offset, int origin);
int32_t position(BufferedStream& stream);
}  // namespace stream

// Sets the stream up over the file behind `handle`, which its owner opened,
// and `buffer`: the handle stored, then init.
inline void attachStream(BufferedStream& stream, int16_t handle, uint8_t* buffer, uint16_t size) {
    stream.handle = handle;
    stream::init(stream, buffer, size);
}
uint16_t readBlock(BufferedStream& stream, uint8_t* destination, uint16_t count);
#if !defined(SELFEXT_MSDOS)
// Transfers past the buffer, for the stored copy's blocks of more than 64 KB.
// The read takes the file's bytes behind those read ahead, all of which the
// caller has taken; the write needs no output pending, and where the system
// writes less it ends the program in diskErrorExit.
uint32_t readLarge(BufferedStream& stream, uint8_t* destination, uint32_t count);
void writeLarge(BufferedStream& stream, const uint8_t* source, uint32_t count);
#endif
// "Disk full or disk error", exit status 1.
[[noreturn]] void diskErrorExit();

inline int16_t getByte(BufferedStream& stream) {
    if (stream.readLeft != 0) return *(stream.end - stream.readLeft--);
    return stream::fill(stream);
}

inline void putByte(BufferedStream& stream, uint8_t byte) {
    if (stream.writeRoom != 0) {
        if (stream.writeRoom == stream.writeMark) stream.writeMark--;
        *(stream.end - stream.writeRoom--) = byte;
        return;
    }
    stream::spill(stream, byte);
}

// Block reads for callers that take several bytes at once: the bytes stand
// at readPosition() on, readLeft of them, and advanceRead() then moves the
// count past as many bytes as that many getBytes would have taken.
[[gnu::always_inline]] inline const uint8_t* readPosition(const BufferedStream& stream) {
    return stream.end - stream.readLeft;
}

[[gnu::always_inline]] inline void advanceRead(BufferedStream& stream, uint16_t count) {
    stream.readLeft = (uint16_t)(stream.readLeft - count);
}

// Block writes for callers that store several bytes at once: the bytes go to
// writePosition() on, at most writeRoom of them, and advanceWrite() then
// moves the counts as that many putBytes would have, the high-water mark of
// the pending output included.
[[gnu::always_inline]] inline uint8_t* writePosition(BufferedStream& stream) { return stream.end - stream.writeRoom; }

[[gnu::always_inline]] inline void advanceWrite(BufferedStream& stream, uint16_t count) {
    uint16_t room = (uint16_t)(stream.writeRoom - count);
    stream.writeRoom = room;
    if (stream.writeMark > room) stream.writeMark = room;
}
