// The output sink's bulk path for plain bytes.
#include "decode/output_sink.h"

void emitPlain(OutputCursor& cursor, const uint8_t* bytes, unsigned length) {
    for (;;) {
        uint16_t room = outputStream.writeRoom;
        unsigned stretch = length < room ? length : room;
        memcpy(writePosition(outputStream), bytes, stretch);
        advanceWrite(outputStream, (uint16_t)stretch);
        if (stretch == length) return;
        bytes += stretch;
        length -= stretch;
        // The buffer is full: the next byte writes it back, as putByte does.
        settleCrc(cursor);
        emitByte(*bytes++);
        --length;
        cursor.crcFrom = writePosition(outputStream);
    }
}
