// Run-length coding with the marker 0x90.
//
// Most input has neither runs nor marker bytes, so the encoder looks for the
// next byte that needs care eight bytes at a time and copies the stretch
// before it whole; only at such a byte (a marker, or the first of three or
// more equal bytes) does it go byte by byte. Two equal bytes are copied
// with the rest: a run of two is coded as itself. The output
// is written through a pointer into space made beforehand, one block of
// input at a time, instead of a push_back per byte.
#include "tools/pack/run_length_encoder.h"

#include <cstring>

#include "format/archive_format.h"

namespace selfext {

namespace {

// A run of two costs two bytes either way; from three on the count pays.
const size_t shortestCodedRun = 3;
// Input taken per block. A block's last step starts inside it but may take
// up to 7 plain bytes and then a run of longestRun bytes; every code is at
// most twice as long as the input it stands for, which bounds the space one
// block needs.
const size_t blockSize = 4096;
const size_t blockRoom = 2 * (blockSize + 7 + longestRun);

const uint64_t onesInEveryByte = 0x0101010101010101ull;
const uint64_t highBits = onesInEveryByte << 7;

uint64_t load8(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Bit 7 set in exactly the bytes of `word` that are zero: no byte's sum
// carries into the next, so the flags of two words can be combined.
uint64_t zeroBytes(uint64_t word) {
    const uint64_t low7 = ~highBits;
    return ~(((word & low7) + low7) | word | low7);
}

// How many bytes from `at` on (at most 8) neither are the marker nor start
// three equal bytes. Needs 10 readable bytes at `at`.
const size_t scanReach = 10;

size_t plainBytes(const uint8_t* at) {
    uint64_t here = load8(at), next = load8(at + 1), after = load8(at + 2);
    uint64_t marks = (zeroBytes(here ^ next) & zeroBytes(next ^ after)) | zeroBytes(here ^ (runMarker * onesInEveryByte));
    return marks == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}

// Codes the byte at data[i] and the run it starts; gives the input used.
size_t codeOne(const uint8_t* data, size_t i, size_t size, uint8_t*& out) {
    uint8_t byte = data[i];
    if (byte == runMarker) {
        *out++ = runMarker;
        *out++ = 0;
        return 1;
    }
    size_t run = 1;
    while (i + run < size && data[i + run] == byte && run < longestRun) ++run;
    *out++ = byte;
    if (run >= shortestCodedRun) {
        *out++ = runMarker;
        *out++ = static_cast<uint8_t>(run);
    } else if (run == 2) {
        *out++ = byte;
    }
    return run;
}

}  // namespace

std::vector<uint8_t> encodeRuns(const std::vector<uint8_t>& data) { return encodeRuns(data.data(), data.size()); }

std::vector<uint8_t> encodeRuns(const uint8_t* in, size_t size) {
    std::vector<uint8_t> out;
    out.resize(encodeRunsInto(in, size, out));
    return out;
}

size_t encodeRunsInto(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    if (out.size() < size + size / 64 + blockRoom) out.resize(size + size / 64 + blockRoom);
    size_t used = 0, i = 0;
    while (i < size) {
        if (out.size() - used < blockRoom) out.resize(out.size() * 2);
        uint8_t* cursor = out.data() + used;
        const size_t blockEnd = size - i > blockSize ? i + blockSize : size;
        // Inside the block at most blockRoom bytes are written, which the
        // test above has made room for. The eight-byte scan reads up to
        // data[i + 9], so it stops scanReach bytes before the input's end.
        while (i < blockEnd) {
            size_t plain = i + scanReach <= size ? plainBytes(in + i) : 0;
            if (plain == 8) {
                std::memcpy(cursor, in + i, 8);
                cursor += 8;
                i += 8;
                continue;
            }
            std::memcpy(cursor, in + i, plain);
            cursor += plain;
            i += plain;
            i += codeOne(in, i, size, cursor);
        }
        used = static_cast<size_t>(cursor - out.data());
    }
    return used;
}

}  // namespace selfext
