// Program start and the configuration block.
#include "driver/program_start.h"

#include "console/console.h"
#include "driver/member_walk.h"
#include "platform/platform.h"

// The placeholder, made at compile time so that its bytes stand in the
// program file's data.
static constexpr StubConfig unjoinedStubConfig() {
    StubConfig config = {unjoinedArchiveOffset, {}};
    for (unsigned i = 0; i < nameFieldLength; ++i) config.ownName[i] = unjoinedOwnName[i];
    return config;
}

volatile StubConfig stubConfig = unjoinedStubConfig();

uint16_t computeBufferSize(uint32_t freeMemory) {
    uint32_t half = freeMemory / 2;
    if (half <= bufferReserve) return 0;
    if (half - bufferReserve > maximumBufferSize) return maximumBufferSize;
    return (uint16_t)(half - bufferReserve);
}

void runProgram() {
    bufferSize = computeBufferSize(platformFreeMemory());
    if (bufferSize == 0) fatal("unable to allocate buffers");
    inputBuffer = platformAllocate(bufferSize);
    if (!inputBuffer) fatal("unable to allocate buffers");
    outputBuffer = platformAllocate(bufferSize);
    if (!outputBuffer) fatal("unable to allocate buffers");

    // The name field is read once from the block and always ends in a NUL
    // here, even when all 13 bytes of it are used.
    char field[nameFieldLength + 1];
    for (unsigned i = 0; i < nameFieldLength; ++i) field[i] = stubConfig.ownName[i];
    field[nameFieldLength] = 0;
    const char* name = field;
    // A file made to run under any name asks the system which file is
    // running, and announces it by that file's name. Where the system cannot
    // say, and in every other file, the stored name is opened in the current
    // directory.
    int16_t handle = -1;
    if (field[anyNameMarkOffset] == anyNameMark) {
        name = field + anyNameStoredNameOffset;
        RunningProgram running = platformOpenRunningProgram();
        handle = running.handle;
        if (running.name != nullptr) name = running.name;
    }
    if (handle < 0) {
        // A file under the stored name that is not the running program (an
        // older download beside a renamed copy, say) holds another archive:
        // it counts as not found.
        handle = platformOpenRead(name);
        if (handle >= 0 && !platformIsRunningProgram(handle)) handle = -1;
    }
    // One line either way: the failure or the banner, then the name.
    writeText(handle < 0 ? "Could not open " : "Extracting files from ");
    writeName(name);
    writeLine("");
    if (handle < 0) exitProgram(1);
    attachStream(inputStream, handle, inputBuffer, bufferSize);
    // An offset past the largest position a seek can name lies past the end
    // of any file the program can read; held there, the walk ends at once
    // instead of the offset turning negative and the walk starting at 0.
    // The handle was just opened, so it stands at the start of the file: a
    // move from where it stands needs no question of where that is.
    uint32_t archiveOffset = stubConfig.archiveOffset;
    if (archiveOffset > (uint32_t)INT32_MAX) archiveOffset = (uint32_t)INT32_MAX;
    stream::seek(inputStream, (int32_t)archiveOffset, fromCurrent);
    walkMembers();
    exitProgram(1);
}
