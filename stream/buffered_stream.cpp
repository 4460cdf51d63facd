// The slow paths of the buffered stream: refills, write-backs, block reads
// and moves. Every write that the system reports as failed or short ends the
// program in diskErrorExit, so no caller has an error path for it.
#include "stream/buffered_stream.h"

#include <string.h>

#include "console/console.h"
#include "platform/platform.h"

static uint16_t pendingLength(const BufferedStream& stream) {
    return (uint16_t)(stream.size - stream.writeMark);
}

static const int64_t pointerUnknown = -1;

// The system calls that move the file pointer, each keeping filePointer
// where the system's pointer now stands.
static TransferCount readFile(BufferedStream& stream, uint8_t* destination, TransferCount count) {
    TransferCount got = platformRead(stream.handle, destination, count);
    if (stream.filePointer != pointerUnknown) stream.filePointer += got;
    return got;
}

static void moveFile(BufferedStream& stream, int32_t delta) {
    stream.filePointer = platformMove(stream.handle, delta);
}

static void writeOrExit(BufferedStream& stream, const uint8_t* source, TransferCount count) {
    if (platformWrite(stream.handle, source, count) != count) diskErrorExit();
    if (stream.filePointer != pointerUnknown) stream.filePointer += count;
}

// Writes the pending output and leaves the file pointer at the logical
// position, which may lie inside what was just written.
static void writeBackPending(BufferedStream& stream) {
    writeOrExit(stream, stream.buffer, pendingLength(stream));
    if (stream.writeMark != stream.writeRoom) moveFile(stream, (int32_t)stream.writeMark - (int32_t)stream.writeRoom);
}

void stream::init(BufferedStream& stream, uint8_t* buffer, uint16_t size) {
    stream.buffer = buffer;
    stream.end = buffer + size;
    stream.readCount = 0;
    stream.readLeft = 0;
    stream.size = size;
    stream.writeMark = size;
    stream.writeRoom = size;
    stream.filePointer = pointerUnknown;
}

int16_t stream::fill(BufferedStream& stream) {
    if (pendingLength(stream) != 0) {
        writeBackPending(stream);
        stream.writeMark = stream.size;
    }
    stream.writeRoom = 0;
    uint16_t got = (uint16_t)readFile(stream, stream.buffer, stream.size);
    stream.readCount = got;
    stream.readLeft = got;
    if (got == 0) return -1;
    stream.end = stream.buffer + got;
    stream.readLeft = (uint16_t)(got - 1);
    return stream.buffer[0];
}

uint8_t stream::spill(BufferedStream& stream, uint8_t byte) {
    if (pendingLength(stream) != 0) writeBackPending(stream);
    stream.readCount = 0;
    stream.readLeft = 0;
    stream.end = stream.buffer + stream.size;
    stream.writeRoom = (uint16_t)(stream.size - 1);
    stream.writeMark = (uint16_t)(stream.size - 1);
    stream.buffer[0] = byte;
    return byte;
}

int stream::flush(BufferedStream& stream) {
    if (pendingLength(stream) != 0)
        writeBackPending(stream);
    else if (stream.readLeft != 0)
        moveFile(stream, -(int32_t)stream.readLeft);
    stream.readCount = 0;
    stream.readLeft = 0;
    stream.writeMark = stream.size;
    stream.writeRoom = stream.size;
    stream.end = stream.buffer + stream.size;
    return 0;
}

uint16_t readBlock(BufferedStream& stream, uint8_t* destination, uint16_t count) {
    if (count == 0) return 0;
    uint16_t taken = 0;
    if (stream.readLeft != 0) {
        taken = count < stream.readLeft ? count : stream.readLeft;
        memcpy(destination, stream.end - stream.readLeft, taken);
        if (taken == count) {
            stream.readLeft = (uint16_t)(stream.readLeft - taken);
            return count;
        }
        destination += taken;
    }
    uint16_t rest = (uint16_t)(count - taken);
    // A rest that a refill could not hold, or one within a page of the
    // buffer's size (a caller that ends its reads on page boundaries), goes
    // straight into the destination: through the buffer nearly all of it
    // would be copied twice.
    if (rest >= stream.size || (stream.size > filePageBytes && rest > stream.size - filePageBytes)) {
        stream.readCount = 0;
        stream.readLeft = 0;
        return (uint16_t)(taken + readFile(stream, destination, rest));
    }
    uint16_t got = (uint16_t)readFile(stream, stream.buffer, stream.size);
    stream.readCount = got;
    stream.end = stream.buffer + got;
    uint16_t copied = got < rest ? got : rest;
    stream.readLeft = (uint16_t)(got - copied);
    memcpy(destination, stream.buffer, copied);
    return (uint16_t)(count - (rest - copied));
}

#if !defined(SELFEXT_MSDOS)
uint32_t readLarge(BufferedStream& stream, uint8_t* destination, uint32_t count) {
    stream.readCount = 0;
    return readFile(stream, destination, count);
}

void writeLarge(BufferedStream& stream, const uint8_t* source, uint32_t count) { writeOrExit(stream, source, count); }
#endif

int32_t stream::position(BufferedStream& stream) {
    if (stream.filePointer == pointerUnknown) moveFile(stream, 0);
    // Past what a move can report, the system's answer would be -1 too.
    int32_t filePosition = stream.filePointer > INT32_MAX ? -1 : (int32_t)stream.filePointer;
    if (pendingLength(stream) != 0) return filePosition + (int32_t)(stream.size - stream.writeRoom);
    return filePosition - (int32_t)stream.readLeft;
}

int stream::seek(BufferedStream& stream, int32_t offset, int origin) {
    // Offsets are formed in 64 bits so that no target wraps around.
    int64_t move = offset;
    if (origin != fromCurrent) {
        move -= position(stream);
        if (origin == fromEnd) move += platformLength(stream.handle);
    }
    if (pendingLength(stream) != 0) {
        int64_t target = (int64_t)(stream.size - stream.writeRoom) + move;
        if (target >= 0 && target <= pendingLength(stream)) {
            stream.writeRoom = (uint16_t)(stream.size - target);
            return 0;
        }
        writeOrExit(stream, stream.buffer, pendingLength(stream));
        moveFile(stream, (int32_t)(target - pendingLength(stream)));
        stream.writeRoom = stream.size;
        stream.writeMark = stream.size;
        return 0;
    }
    int64_t target = (int64_t)(stream.readCount - stream.readLeft) + move;
    if (target >= 0 && target <= stream.readCount) {
        stream.readLeft = (uint16_t)(stream.readCount - target);
        return 0;
    }
    moveFile(stream, (int32_t)(target - stream.readCount));
    stream.readLeft = 0;
    stream.readCount = 0;
    return 0;
}

void diskErrorExit() {
    writeLine("Disk full or disk error");
    exitProgram(1);
}
