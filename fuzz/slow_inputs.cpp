// Measures decoding time per output byte (and per packed byte) for every
// decoder, on ordinary members packed from generated text and binary bytes
// and on crafted members built to make a decoder work hard for little
// output: full-circle reuse searches, chains that loop or run through
// unassigned slots, and sizes that reach far past the end of the file. A
// crafted member whose cost per output byte stands far above the ordinary
// members' is a slow input.
//
// This prints figures; it asserts nothing. Usage: fuzz_slow_inputs [seconds
// per member, default 0.5].
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/decode_state.h"
#include "driver/decode_over_handles.h"
#include "driver/program_start.h"
#include "tests/support/crafted_streams.h"
#include "tests/support/sample_data.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Figures {
    double nsPerOutputByte;
    double nsPerPackedByte;
    uint64_t outputBytes;
};

int memoryFileOf(const Bytes& bytes) {
    int fd = selfext::createMemoryFile("selfext-measure", bytes.data(), bytes.size());
    if (fd < 0) abort();
    return fd;
}

// One decoding as the extraction does it, into /dev/null; gives the bytes written.
uint64_t decodeOnce(uint8_t method, uint32_t compressedSize, int inputFd, int outputFd) {
    lseek(inputFd, 0, SEEK_SET);
    lseek(outputFd, 0, SEEK_SET);
    decodeState = DecodeState{};
    decodeOverHandles((int16_t)inputFd, (int16_t)outputFd, method, compressedSize);
    return (uint64_t)lseek(outputFd, 0, SEEK_CUR);
}

Figures measure(uint8_t method, const Bytes& packed, uint32_t compressedSize, double seconds) {
    int inputFd = memoryFileOf(packed);
    int outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // /dev/null keeps no position, so the output is counted by a memory file
    // on the first run and discarded on the timed ones.
    int countingFd = memoryFileOf({});
    uint64_t output = decodeOnce(method, compressedSize, inputFd, countingFd);
    close(countingFd);
    auto begin = Clock::now();
    unsigned runs = 0;
    double elapsed = 0;
    do {
        decodeOnce(method, compressedSize, inputFd, outputFd);
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    } while (elapsed < seconds);
    close(inputFd);
    close(outputFd);
    double nsPerRun = elapsed * 1e9 / runs;
    return {output ? nsPerRun / (double)output : nsPerRun, nsPerRun / (double)(packed.empty() ? 1 : packed.size()),
            output};
}

void report(const char* method, const std::string& member, const Bytes& packed, uint32_t compressedSize,
            uint8_t methodNumber, double seconds) {
    Figures f = measure(methodNumber, packed, compressedSize, seconds);
    std::printf("%-9s %-44s packed %8zu  output %10llu  %9.2f ns/output byte  %9.2f ns/packed byte\n", method,
                member.c_str(), packed.size(), (unsigned long long)f.outputBytes, f.nsPerOutputByte,
                f.nsPerPackedByte);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace selfext::crafted;
    double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    bufferSize = maximumBufferSize;
    inputBuffer = (uint8_t*)std::malloc(bufferSize);
    outputBuffer = (uint8_t*)std::malloc(bufferSize);

    // Ordinary members: 256 KB of generated text and of generated binary
    // bytes, packed by the project's method-10 encoder and by the small LZW
    // encoder here.
    for (bool text : {true, false}) {
        Bytes sample = text ? selfext::test::textLike(256 * 1024, 1) : selfext::test::binaryLike(256 * 1024, 2);
        std::string name = text ? "generated text, 256 KB" : "generated binary, 256 KB";
        Bytes adaptive = selfext::packMethod10(sample), lzw8 = lzwEncode(sample, true), lzw9 = lzwEncode(sample, false);
        report("method 10", name, adaptive, (uint32_t)adaptive.size(), 10, seconds);
        report("method 8", name, lzw8, (uint32_t)lzw8.size(), 8, seconds);
        report("method 9", name, lzw9, (uint32_t)lzw9.size(), 9, seconds);
    }

    Bytes filled = adaptiveFullThenLiterals(0), literals = adaptiveFullThenLiterals(20000);
    report("method 10", "full dictionary, then no more codes", filled, (uint32_t)filled.size(), 10, seconds);
    report("method 10", "full dictionary, then 20000 literals", literals, (uint32_t)literals.size(), 10, seconds);
    Bytes loop1 = adaptiveChainLoop(1, 0), loops = adaptiveChainLoop(2000, 0);
    report("method 10", "chain loop named once", loop1, (uint32_t)loop1.size(), 10, seconds);
    report("method 10", "chain loop named 2000 times", loops, (uint32_t)loops.size(), 10, seconds);
    // A size far past the end of the file: with the end code in the data,
    // and with a single byte and no end code, so that every further fetch
    // finds the end of the file.
    Bytes tiny = adaptiveEncode({'h', 'i'}), single = {0x00}, full = adaptiveFullWithoutEnd();
    for (uint32_t extra : {1u << 8, 1u << 10, 1u << 12})
        report("method 10", "full, no end code, " + std::to_string(extra) + " bytes past end", full,
               (uint32_t)full.size() + extra, 10, seconds);
    for (uint32_t size : {1u << 12, 1u << 16, 1u << 20}) {
        report("method 10", "end code, size " + std::to_string(size) + " (past end)", tiny, size, 10, seconds);
        report("method 10", "no end code, size " + std::to_string(size) + " (past end)", single, size, 10, seconds);
    }

    for (bool method8 : {true, false}) {
        const char* name = method8 ? "method 8" : "method 9";
        Bytes chain = lzwUnassignedChain(false), cycle = lzwUnassignedChain(true, 1),
              cycles = lzwUnassignedChain(true, 2000);
        if (method8) {  // the same codes behind method 8's leading width byte
            for (Bytes* b : {&chain, &cycle, &cycles}) b->insert(b->begin(), 13);
        }
        report(name, "chain through an unassigned slot", chain, (uint32_t)chain.size(), method8 ? 8 : 9, seconds);
        report(name, "cycle named once", cycle, (uint32_t)cycle.size(), method8 ? 8 : 9, seconds);
        report(name, "cycle named 2000 times", cycles, (uint32_t)cycles.size(), method8 ? 8 : 9, seconds);
        Bytes tinyLzw = lzwEncode({'h', 'i'}, method8);
        report(name, "size 2^20 past the end", tinyLzw, 1u << 20, method8 ? 8 : 9, seconds);
    }
    return 0;
}
