// The stored copy of methods 1 and 2: the packed data is the file.
#pragma once
#include <stdint.h>

// Copies `size` bytes from inputStream to outputStream; gives their CRC-16.
uint16_t copyStored(uint32_t size);
