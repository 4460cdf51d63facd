// The run-length rules of methods 8 and 10 written out plainly, one byte at a
// time, for the tests' reference decoders: b gives b and becomes the last
// byte; 0x90 0 gives 0x90; 0x90 n gives n - 1 more copies of the last byte.
#pragma once
#include <cstdint>
#include <vector>

namespace selfext::test {

struct PlainRunLength {
    uint8_t lastByte;
    bool pending = false;

    void put(uint8_t byte, std::vector<uint8_t>& output) {
        if (pending) {
            pending = false;
            if (byte == 0) output.push_back(0x90);
            for (int i = 1; i < byte; ++i) output.push_back(lastByte);
        } else if (byte == 0x90) {
            pending = true;
        } else {
            lastByte = byte;
            output.push_back(byte);
        }
    }
};

}  // namespace selfext::test
