// The pieces shared by the greedy and the tight encoders of methods 8 and
// 9: the group writer, the dictionary and the decoder's view of slots and
// widths, and the encoder state that ties them together.
//
// The dictionary is an open-addressing hash table keyed by (prefix code,
// byte), sized at four times the largest table so that probes stay short.
// Codes go out through a group writer: a group holds the codes of one width,
// eight of them in `width` bytes. When the width grows or a clear code is
// sent, the group is cut short; the decoder skips the rest of a group it
// has read whole, so a cut group is padded to its full length before the
// next code, but not at the end of the stream.
//
// The code numbers and widths are the format's (format/archive_format.h);
// method 8's largest width may be chosen from the initial width up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/archive_format.h"

namespace selfext::lzw {

constexpr unsigned hashBits = 15;
constexpr size_t hashSlots = size_t{1} << hashBits;

// How both tables of strings (LzwDictionary, TrialTable) find a string: by a
// key of its prefix code and last byte, never 0, which marks an empty
// slot; the probe starts at the key's hash and steps one slot at a time.
inline uint32_t stringKey(uint16_t prefix, uint8_t byte) { return ((static_cast<uint32_t>(prefix) << 8) | byte) + 1; }
inline size_t firstSlot(uint32_t key) { return (key * 2654435761u) >> (32 - hashBits); }
inline size_t nextSlot(size_t slot) { return (slot + 1) & (hashSlots - 1); }

// Where a group writer puts its bytes: a vector, or only their count (the
// greedy stream's size, taken without writing it).
struct ByteCount {
    size_t bytes = 0;
    size_t size() const { return bytes; }
    void push_back(uint8_t) { ++bytes; }
};
inline void appendZeros(std::vector<uint8_t>& out, size_t count) { out.insert(out.end(), count, 0); }
inline void appendZeros(ByteCount& out, size_t count) { out.bytes += count; }

template <typename Out>
class BasicGroupWriter {
public:
    explicit BasicGroupWriter(Out& out) : out_(out) {}

    void put(uint16_t code, int width) {
        if (codesInGroup_ == 0) {
            appendZeros(out_, pendingPad_);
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
        // Eight codes fill `width` bytes exactly.
        if (++codesInGroup_ == static_cast<int>(lzwCodesPerChunk)) codesInGroup_ = 0;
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

    Out& out_;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    int codesInGroup_ = 0;
    size_t groupStart_ = 0;
    size_t pendingPad_ = 0;
};
using GroupWriter = BasicGroupWriter<std::vector<uint8_t>>;

// The bits a GroupWriter would write for the same codes, without writing
// them: what a trial pass of the tight encoder needs. A group cut short
// costs its whole length, as its padding is owed.
class BitCounter {
public:
    void put(uint16_t, int width) {
        if (++codesInGroup_ == static_cast<int>(lzwCodesPerChunk)) closeGroup(width);
    }
    void cut(int width) {
        if (codesInGroup_ != 0) closeGroup(width);
    }
    uint64_t bitsWritten(int width) const { return closedBits_ + static_cast<uint64_t>(codesInGroup_) * width; }

private:
    void closeGroup(int width) {
        closedBits_ += static_cast<uint64_t>(width) * lzwCodesPerChunk;
        codesInGroup_ = 0;
    }
    uint64_t closedBits_ = 0;
    int codesInGroup_ = 0;
};

// Kept by each thread between members (tools/pack/table_cache.h); clearing
// empties only the slots filled since the last clear.
class LzwDictionary {
public:
    LzwDictionary() : keys_(hashSlots), codes_(hashSlots) { filled_.reserve(1u << lzwLargestWidth); }

    void clear() {
        for (uint16_t slot : filled_) keys_[slot] = 0;
        filled_.clear();
    }
    void reset() { clear(); }

    // The code of (prefix, byte), or 0 and in `slot` the empty slot where
    // it would go.
    uint16_t lookup(uint16_t prefix, uint8_t byte, size_t& slot) const {
        const uint32_t key = stringKey(prefix, byte);
        for (size_t at = firstSlot(key);; at = nextSlot(at)) {
            if (keys_[at] == key) return codes_[at];
            if (keys_[at] == 0) {
                slot = at;
                return 0;
            }
        }
    }
    void insert(size_t slot, uint16_t prefix, uint8_t byte, uint16_t code) {
        keys_[slot] = stringKey(prefix, byte);
        codes_[slot] = code;
        filled_.push_back(static_cast<uint16_t>(slot));
    }

private:
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> codes_;
    std::vector<uint16_t> filled_;  // slots in use, fewer than the table's codes
};

// A table for a stream that is only counted (the tight encoder's trial
// passes, the greedy stream's size): such a stream writes no codes and
// needs only to know which strings the table holds, so a string is named
// by its slot (plus 256, past the byte codes): one array of keys, two
// thirds of the dictionary's memory, one load a probe. On 2 MB of text the
// tight encoder's search took 10-15% less time than with the dictionary.
struct TrialTable {
    std::vector<uint32_t> keys = std::vector<uint32_t>(hashSlots);
    // The slots in use, fewer than the table's codes; written through an
    // index, as the vector's push_back was not inlined and took a sixth
    // of the search's instructions.
    std::vector<uint16_t> filled = std::vector<uint16_t>(size_t{1} << lzwLargestWidth);
    size_t used = 0;

    void clear() {
        for (size_t i = 0; i < used; ++i) keys[filled[i]] = 0;
        used = 0;
    }
    void reset() { clear(); }
    // The name of (string, byte), or 0 and in `slot` the empty slot where
    // it would go.
    uint16_t lookup(uint16_t string, uint8_t byte, size_t& slot) const {
        const uint32_t key = stringKey(string, byte);
        for (size_t at = firstSlot(key);; at = nextSlot(at)) {
            if (keys[at] == key) return static_cast<uint16_t>(at + firstName);
            if (keys[at] == 0) {
                slot = at;
                return 0;
            }
        }
    }
    // The code is not kept: the slot names the string.
    void insert(size_t slot, uint16_t string, uint8_t byte, uint16_t) {
        keys[slot] = stringKey(string, byte);
        filled[used++] = static_cast<uint16_t>(slot);
    }
    bool holds(size_t slot) const { return keys[slot] != 0; }
    // The name of the string in `slot`.
    static uint16_t nameOf(size_t slot) { return static_cast<uint16_t>(slot + firstName); }

    static const uint16_t firstName = 256;  // names below are the bytes
    static const size_t nameCount = hashSlots + firstName;
};

// The decoder's view of slots and widths, advanced code by code as the
// decoder advances it.
struct DecoderView {
    int maxWidth = lzwLargestWidth;
    uint32_t tableLimit = 1u << lzwLargestWidth;
    int width = lzwInitialWidth;
    uint32_t widthLimit = (1u << lzwInitialWidth) - 1;
    uint32_t nextFree = lzwFirstFreeSlot;
    bool atStart = true;  // the first code of the stream assigns no slot
};

// A code stream being written (or only counted, with a BitCounter): the
// writer, the decoder's view, and the encoder's own count of assigned
// slots. Both encoders step it code by code; the dictionary is held beside
// it.
template <typename Writer>
struct BasicCodeStream {
    Writer writer;
    DecoderView view;
    uint32_t nextFree = lzwFirstFreeSlot;  // the slot the next new string gets

    template <typename... WriterArgs>
    BasicCodeStream(int maxWidth, WriterArgs&... writerArgs) : writer(writerArgs...) {
        view.maxWidth = maxWidth;
        view.tableLimit = 1u << maxWidth;
    }
    bool tableFull() const { return nextFree >= view.tableLimit; }

    // Writes `code` and advances the decoder's view past it.
    void sendCode(uint16_t code) {
        writer.put(code, view.width);
        if (view.atStart) {
            view.atStart = false;
            return;
        }
        if (view.nextFree >= view.tableLimit) return;
        if (++view.nextFree <= view.widthLimit) return;
        writer.cut(view.width);
        ++view.width;
        view.widthLimit = view.width == view.maxWidth ? view.tableLimit : (1u << view.width) - 1;
    }

    // A clear code: the decoder starts a fresh table, the dictionary too.
    template <typename Table>
    void sendClear(Table& dictionary) {
        writer.put(lzwClearCode, view.width);
        writer.cut(view.width);
        view.width = lzwInitialWidth;
        view.widthLimit = (1u << lzwInitialWidth) - 1;
        view.nextFree = lzwClearCode;
        dictionary.clear();
        nextFree = lzwFirstFreeSlot;
    }
};
using CodeStream = BasicCodeStream<GroupWriter>;

}  // namespace selfext::lzw
