// The stored copy of methods 1 and 2.
//
// A member longer than the output buffer is read into blocks, their CRC
// taken in bulk, and written out past the stream buffers. A block is 128 KB:
// a plain read-and-write loop on this machine took 1.70 times cat's time in
// blocks of 61,440 bytes (the stream buffer's pages), 1.28 at 65,536 and
// 1.19 at 128 KB, and this copy was no faster with 256 KB (0.99 against 0.98
// of cat's time on 12 MB), so 128 KB is the smallest of the fast sizes. It
// fits the stack budget of the decoders' tables and lives there like them,
// so that a member of another method reuses its pages (peak memory 144 KB
// more on a stored member). The member's first bytes, read ahead with the
// header, start the first block, and every block but the last of them is
// whole, so each write starts and ends on a page of the new file, which the
// system writes fastest. Measured: 1.40 to 0.98 of cat's time on 12 MB of
// text, 1.74 to 0.99 on 120 MB. The rest is the kernel's (the new file's
// pages and the two copies, where cat's copy_file_range makes one); reading
// through a mapping of the file would save the copy into the block, but a
// file that shrinks while mapped ends the process with SIGBUS, and mapped
// pages count towards the resident memory.
//
// The member's last bytes, at most a buffer of them, go to the output buffer
// as every decoder's do, and are written back after the verdict: a member
// that fits the buffer meets a full disk only after its "finished.".
//
// On MS-DOS, where a call moves at most 64 KB and memory is scarce, the copy
// goes through the output buffer alone: each stretch is read from the file
// straight into it, so the data is copied once in the process, not twice.
#include "decode/stored.h"

#include "decode/bounds.h"
#include "decode/crc16.h"
#include "decode/decode_state.h"
#include "stream/program_streams.h"

#if !defined(SELFEXT_MSDOS)
static const uint32_t storedBlockBytes = 128 * 1024;
static_assert(storedBlockBytes <= decoderTableBudget, "the block takes no more stack than a decoder's tables");
static_assert(storedBlockBytes % filePageBytes == 0, "whole blocks end on pages of the new file");

uint16_t copyStored(uint32_t size) {
    alignas(filePageBytes) uint8_t block[storedBlockBytes];
    uint16_t crc = 0;
    uint32_t left = size;
    while (left > outputStream.size) {
        // All but the last buffer's worth, in whole pages where the member
        // has them; the bytes read ahead first.
        // (Held to a block before it is rounded, so that a size near 4 GB
        // cannot wrap around to 0.)
        uint32_t wanted = left - outputStream.size;
        if (wanted > storedBlockBytes) wanted = storedBlockBytes;
        wanted = (wanted + filePageBytes - 1) & ~(uint32_t)(filePageBytes - 1);
        if (wanted > left) wanted = left;
        uint16_t readAhead = inputStream.readLeft;
        uint32_t have = readBlock(inputStream, block, wanted < readAhead ? (uint16_t)wanted : readAhead);
        while (have < wanted) {
            uint32_t got = readLarge(inputStream, block + have, wanted - have);
            if (got == 0) break;
            have += got;
        }
        crc = crcOfRange(crc, block, block + have);
        writeLarge(outputStream, block, have);
        left -= have;
        if (have < wanted) return crc;  // the file ends inside the member
    }
    uint8_t* to = writePosition(outputStream);
    uint16_t got = readBlock(inputStream, to, (uint16_t)left);
    advanceWrite(outputStream, got);
    return crcOfRange(crc, to, to + got);
}
#else
uint16_t copyStored(uint32_t size) {
    decodeState.runningCrc = 0;
    uint32_t left = size;
    while (left != 0) {
        uint16_t room = outputStream.writeRoom;
        uint16_t wanted = left < room ? (uint16_t)left : room;
        if (inputStream.readLeft != 0) {
            // Bytes already read ahead are copied across.
            if (wanted > inputStream.readLeft) wanted = inputStream.readLeft;
        } else if (room < outputStream.size && room < left) {
            // The output buffer is written back early, so that the next
            // stretch fills it whole, read from the file straight into place
            // (readBlock reads a request of a buffer's size directly).
            wanted = 0;
        }
        if (wanted == 0) {
            stream::flush(outputStream);
            continue;
        }
        // A whole buffer read straight into place ends where a page of the
        // new file ends: the system then writes whole pages, which is
        // faster, and the next stretches, one page less than the buffer,
        // keep to the pages (readBlock reads them directly too).
        uint16_t over = (uint16_t)((size - left + wanted) % filePageBytes);
        if (wanted == outputStream.size && over < wanted) wanted = (uint16_t)(wanted - over);
        uint8_t* to = writePosition(outputStream);
        uint16_t got = readBlock(inputStream, to, wanted);
        decodeState.runningCrc = crcOfRange(decodeState.runningCrc, to, to + got);
        advanceWrite(outputStream, got);
        left -= got;
        if (got < wanted) break;  // the file ends inside the member
    }
    return decodeState.runningCrc;
}
#endif
