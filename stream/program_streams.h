// The program's two streams and their buffers: the archive being read and
// the member being written. They are process-wide records because the walk,
// the extraction and every decoder work on the same two files, one member
// at a time; the program start allocates the buffers and opens the archive,
// the extraction attaches each member's file to outputStream.
#pragma once
#include <stdint.h>

#include "stream/buffered_stream.h"

extern uint16_t bufferSize;
extern uint8_t* inputBuffer;
extern uint8_t* outputBuffer;
extern BufferedStream inputStream;
extern BufferedStream outputStream;
