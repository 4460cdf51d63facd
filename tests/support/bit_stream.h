// Fields of a test stream written bit by bit, least significant bit first,
// as the LZW formats pack them: the tests put streams together from the
// formats' rules with this, not with the packing library's writers, so that
// a rule that an encoder and a decoder both got wrong still shows.
#pragma once
#include <cstdint>
#include <vector>

namespace selfext::test {

class BitStream {
public:
    BitStream& put(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++bits_) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((value >> i) & 1) << (bits_ % 8));
        }
        return *this;
    }
    // The bytes so far, the last one filled up with zero bits.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    unsigned bits_ = 0;
};

}  // namespace selfext::test
