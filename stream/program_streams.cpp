// Storage of the program's two streams and their buffer pointers; the
// program start fills them in.
#include "stream/program_streams.h"

uint16_t bufferSize;
uint8_t* inputBuffer;
uint8_t* outputBuffer;
BufferedStream inputStream;
BufferedStream outputStream;
