// LZW packing for methods 8 and 9.
//
// The dictionary is an open-addressing hash table keyed by (prefix code,
// byte), sized at four times the largest table so that probes stay short.
// Codes go out through a group writer: a group holds the codes of one width,
// eight of them in `width` bytes. When the width grows or a clear code is
// sent, the group is cut short; the decoder skips the rest of a group it
// has read whole, so a cut group is padded to its full length before the
// next code, but not at the end of the stream.
//
// Once the table is full, the compression ratio is checked every
// `ratioCheckGap` input bytes; when it has not improved since the last check
// a clear code starts a fresh table.
#include "tools/pack/lzw_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "format/archive_format.h"
#include "tools/pack/run_length_encoder.h"

namespace selfext {
namespace {

// The code numbers and widths are the format's (format/archive_format.h);
// method 8's largest width may be chosen from the initial width up.
constexpr size_t hashSlots = 1u << 15;
constexpr size_t ratioCheckGap = 10000;
constexpr unsigned ratioScale = 256;

class GroupWriter {
public:
    explicit GroupWriter(std::vector<uint8_t>& out) : out_(out) {}

    void put(uint16_t code, int width) {
        if (codesInGroup_ == 0) {
            out_.insert(out_.end(), pendingPad_, 0);
            pendingPad_ = 0;
            groupStart_ = out_.size();
        }
        bits_ |= static_cast<uint32_t>(code) << bitCount_;
        bitCount_ += width;
        while (bitCount_ >= 8) {
            out_.push_back(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            bitCount_ -= 8;
        }
        if (++codesInGroup_ == lzwCodesPerChunk) codesInGroup_ = 0;  // eight codes fill `width` bytes exactly
    }

    // Ends the current group; it is padded to `width` bytes if a code follows.
    void cut(int width) {
        if (codesInGroup_ == 0) return;
        flushBits();
        pendingPad_ = static_cast<size_t>(width) - (out_.size() - groupStart_);
        codesInGroup_ = 0;
    }

    void finish() { flushBits(); }

private:
    void flushBits() {
        if (bitCount_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
        bits_ = 0;
        bitCount_ = 0;
    }

    std::vector<uint8_t>& out_;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    int codesInGroup_ = 0;
    size_t groupStart_ = 0;
    size_t pendingPad_ = 0;
};

class Dictionary {
public:
    Dictionary() : keys_(hashSlots), codes_(hashSlots) {}

    void clear() { std::fill(keys_.begin(), keys_.end(), 0); }

    // The slot for (prefix, byte): either holding it or empty.
    size_t find(uint16_t prefix, uint8_t byte) const {
        uint32_t key = keyOf(prefix, byte);
        size_t slot = (key * 2654435761u >> 17) & (hashSlots - 1);
        while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (hashSlots - 1);
        return slot;
    }
    bool holds(size_t slot) const { return keys_[slot] != 0; }
    uint16_t code(size_t slot) const { return codes_[slot]; }
    void insert(size_t slot, uint16_t prefix, uint8_t byte, uint16_t code) {
        keys_[slot] = keyOf(prefix, byte);
        codes_[slot] = code;
    }

private:
    // Never 0, which marks an empty slot.
    static uint32_t keyOf(uint16_t prefix, uint8_t byte) {
        return ((static_cast<uint32_t>(prefix) << 8) | byte) + 1;
    }
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> codes_;
};

// The decoder's view of slots and widths, advanced code by code as the
// decoder advances it.
struct DecoderView {
    int maxWidth;
    uint32_t tableLimit;
    int width = lzwInitialWidth;
    uint32_t widthLimit = (1u << lzwInitialWidth) - 1;
    uint32_t nextFree = lzwFirstFreeSlot;
    bool atStart = true;  // the first code of the stream assigns no slot
};

class Encoder {
public:
    Encoder(std::vector<uint8_t>& out, int maxWidth) : out_(out), writer_(out) {
        view_.maxWidth = maxWidth;
        view_.tableLimit = 1u << maxWidth;
    }

    void encode(const std::vector<uint8_t>& input) {
        if (input.empty()) return;
        uint16_t string = input[0];
        for (size_t i = 1; i < input.size(); ++i) {
            uint8_t byte = input[i];
            size_t slot = dictionary_.find(string, byte);
            if (dictionary_.holds(slot)) {
                string = dictionary_.code(slot);
                continue;
            }
            sendCode(string);
            if (nextFree_ < view_.tableLimit)
                dictionary_.insert(slot, string, byte, static_cast<uint16_t>(nextFree_++));
            else if (i >= checkpoint_)
                checkRatio(i);
            string = byte;
        }
        sendCode(string);
        writer_.finish();
    }

private:
    void sendCode(uint16_t code) {
        writer_.put(code, view_.width);
        if (view_.atStart) {
            view_.atStart = false;
            return;
        }
        if (view_.nextFree >= view_.tableLimit) return;
        if (++view_.nextFree <= view_.widthLimit) return;
        writer_.cut(view_.width);
        ++view_.width;
        view_.widthLimit = view_.width == view_.maxWidth ? view_.tableLimit : (1u << view_.width) - 1;
    }

    void sendClear() {
        writer_.put(lzwClearCode, view_.width);
        writer_.cut(view_.width);
        view_.width = lzwInitialWidth;
        view_.widthLimit = (1u << lzwInitialWidth) - 1;
        view_.nextFree = lzwClearCode;
        dictionary_.clear();
        nextFree_ = lzwFirstFreeSlot;
    }

    void checkRatio(size_t bytesIn) {
        checkpoint_ = bytesIn + ratioCheckGap;
        uint64_t bytesOut = std::max<uint64_t>(1, out_.size());
        uint64_t ratio = static_cast<uint64_t>(bytesIn) * ratioScale / bytesOut;
        if (ratio > bestRatio_) {
            bestRatio_ = ratio;
            return;
        }
        bestRatio_ = 0;
        sendClear();
    }

    std::vector<uint8_t>& out_;
    GroupWriter writer_;
    Dictionary dictionary_;
    DecoderView view_{};
    uint32_t nextFree_ = lzwFirstFreeSlot;
    size_t checkpoint_ = ratioCheckGap;
    uint64_t bestRatio_ = 0;
};

}  // namespace

std::vector<uint8_t> encodeLzw(const std::vector<uint8_t>& input, int maxWidth) {
    if (maxWidth < lzwInitialWidth || maxWidth > lzwLargestWidth)
        throw std::invalid_argument("LZW code width must be 9 to 13 bits");
    std::vector<uint8_t> out;
    out.reserve(input.size() / 2 + 16);
    Encoder encoder(out, maxWidth);
    encoder.encode(input);
    return out;
}

std::vector<uint8_t> packMethod9(const std::vector<uint8_t>& data) { return encodeLzw(data, lzwLargestWidth); }

std::vector<uint8_t> packMethod8(const std::vector<uint8_t>& data, int maxWidth) {
    std::vector<uint8_t> codes = encodeLzw(encodeRuns(data), maxWidth);
    std::vector<uint8_t> packed;
    packed.reserve(codes.size() + 1);
    packed.push_back(static_cast<uint8_t>(maxWidth));
    packed.insert(packed.end(), codes.begin(), codes.end());
    return packed;
}

}  // namespace selfext
