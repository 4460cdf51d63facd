// The stored copy of methods 1 and 2.
//
// The copy moves whole stretches into the output buffer and takes their CRC
// in bulk. Once the bytes read ahead with the header are used up, each
// stretch is read from the file straight into the output buffer, so the data
// is copied once in the process, not twice.
#include "decode/stored.h"

#include "decode/crc16.h"
#include "decode/decode_state.h"
#include "stream/program_streams.h"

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
