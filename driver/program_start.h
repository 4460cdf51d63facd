// Program start: the configuration block, the size of the two stream
// buffers, and the run from opening the archive to the exit.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/archive_format.h"
#include "stream/program_streams.h"

// Written into the program file by the joining tool (doc/format.md,
// "Configuration block"). Before joining it holds the placeholder of
// format/archive_format.h, by which the tool finds it.
struct StubConfig {
    uint32_t archiveOffset;           // where the archive starts in the joined file
    char ownName[nameFieldLength];    // the joined file's name, NUL-terminated if shorter than 13
};

static_assert(offsetof(StubConfig, ownName) == archiveOffsetFieldLength &&
                  offsetof(StubConfig, ownName) + sizeof(StubConfig::ownName) == configBlockLength,
              "the block's fields lie in the program's data as the joining tool writes them");

// Volatile: the fields are read from the file's bytes at run time, so the
// compiler may neither fold them into constants nor copy them elsewhere.
extern volatile StubConfig stubConfig;

// Each buffer is half the free memory less 1000 bytes, at most 65000 bytes;
// 0 when no buffer can be had.
static const uint16_t maximumBufferSize = 65000;
static const uint32_t bufferReserve = 1000;
uint16_t computeBufferSize(uint32_t freeMemory);

// The whole run: start, walk, end with exit status 1. Does not return.
[[noreturn]] void runProgram();
